#!/usr/bin/env python3
"""Entry point: python3 tools/gen/tbgen.py --profiles idl/profiles.toml ...
The legacy procedure table has its own command: tbgen.py legacy --mode capi|core ..."""
import sys

if len(sys.argv) > 1 and sys.argv[1] == "legacy":
    from tbgen import legacy
    sys.exit(legacy.main(sys.argv[2:]))

from tbgen.main import main

sys.exit(main())
