#!/usr/bin/env python3
"""Velmora catalog generator entry point: hands over to velmora-catalog beside this file."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
binary = os.path.join(here, "velmora-catalog.exe" if os.name == "nt" else "velmora-catalog")
if not os.path.exists(binary):
    sys.stderr.write("velmora-catalog not found next to %s\n" % __file__)
    sys.exit(2)
os.execv(binary, [binary] + sys.argv[1:])
