/*
 * Reads members of a notification's raw server object, as a copy or as a pointer into it, and
 * compares notifications by value.
 */
#include "models/notification.h"

namespace vantry {

json UniversalNotification::platform_attr(std::string_view name) const {
    const json* v = find_platform_attr(name);
    return v ? *v : json();
}

const json* UniversalNotification::find_platform_attr(std::string_view name) const {
    return detail::find_raw_member(_platform_data, name);
}

json* UniversalNotification::find_platform_attr(std::string_view name) {
    return detail::find_raw_member(_platform_data, name);
}

// same_user and same_status look through the pointers, so separately built but equal records
// match, and two nulls match too.
bool UniversalNotification::operator==(const UniversalNotification& o) const {
    return id == o.id && type == o.type && same_user(account, o.account) &&
           created_at == o.created_at && same_status(status, o.status) &&
           _platform_data == o._platform_data && _platform == o._platform;
}

}  // namespace vantry
