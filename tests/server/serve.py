#!/usr/bin/env python3
"""Test game server: python3 tests/server/serve.py PLACE_DIR --port 0 [--log FILE] [--max-seconds N] [--once]"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vornserver.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
