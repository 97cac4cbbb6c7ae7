"""Starts Orca for a test desktop: as its own launcher does, but without that
launcher's refusal when the same user already runs an Orca elsewhere on the
machine, and under this script's name rather than "orca", so that another
desktop's Orca does not count this one either.
Arguments: the preferences folder and the debug log file."""
import sys

from orca import debug
from orca import orca


def main():
    prefs, log = sys.argv[1], sys.argv[2]
    debug.debugLevel = debug.LEVEL_ALL
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(log, "w")
    manager = orca.getSettingsManager()
    manager.activate(prefs, {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
