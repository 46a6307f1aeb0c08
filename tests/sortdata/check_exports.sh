#!/bin/sh
# The shared library defines exactly the twelve exported functions.
set -eu
lib=$1
expected="RVDB_Allocate
RVDB_Error
RVDB_GetDBBuildDate
RVDB_GetDBBuildVersion
RVDB_GetDBVersion
RVDB_GetDBVersionString
RVDB_GetVersion
RVDB_Load
RVDB_Lookup
RVDB_PSGetVersion
RVDB_Release
RVDB_Unload"
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  echo "$actual"
  exit 1
fi
echo "exports ok"
