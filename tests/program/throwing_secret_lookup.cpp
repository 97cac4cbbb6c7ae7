// Loaded with LD_PRELOAD into the executable by tests/program/startup.sh: the
// Secret Service lookup that start-up makes while it reads the preferences
// fails with an exception that is no std::exception, as a foreign library's
// failure can.
struct SecretServiceGone {};

extern "C" char* secret_password_lookup_sync(const void*, void*, void**, ...) {
    throw SecretServiceGone{};
}
