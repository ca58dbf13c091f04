"""python3 tools/hostsim ...: the folder runs as a program; its modules load as the package."""
import os
import sys

if __package__ in (None, ""):
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    from hostsim.cli import main
else:
    from .cli import main

sys.exit(main(sys.argv[1:]))
