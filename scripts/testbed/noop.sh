#!/bin/sh
# Test installation's stand-in for one of the installation's housekeeping scripts: nothing to do.
exit 0
