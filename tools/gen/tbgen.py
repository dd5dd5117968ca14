#!/usr/bin/env python3
"""Entry point: python3 tools/gen/tbgen.py --profiles idl/profiles.toml ..."""
import sys

from tbgen.main import main

sys.exit(main())
