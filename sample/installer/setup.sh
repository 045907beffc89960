#!/bin/sh
# The demo installer: copies the little program beside it into the folder
# given as its argument, and says where it went.
set -e
destination=${1:?usage: setup.sh FOLDER}
mkdir -p "$destination/bin"
cp bin/hello "$destination/bin/hello"
echo "Installed hello into $destination"
