#!/usr/bin/env bash
# Installs the build into a prefix under the build directory, builds the
# example host against it with pkg-config and with find_package, and runs
# both and the installed tool on a UDF bridge image made by genisoimage.
#   install_test.sh SOURCE_DIR BUILD_DIR CXX [EXTRA_FLAGS]
# EXTRA_FLAGS (the sanitizer flags of a sanitizer build) go to every compile
# and link of the example.
set -euo pipefail
source_dir=$1 build_dir=$2 cxx=$3 extra=${4:-}
work=$build_dir/install-test
rm -rf "$work"
mkdir -p "$work/tree"
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
for f in include/discfs/discfs.h include/discfs/host.h include/discfs/zq.h include/discfs/entries.h include/discfs/rockridge.h \
         include/discfs/bigfile.h include/discfs/eltorito.h \
         lib/libdiscfs_zq_platform.a lib/pkgconfig/discfs.pc lib/cmake/discfs/discfsConfig.cmake \
         lib/cmake/discfs/discfsConfigVersion.cmake bin/discfs share/man/man1/discfs.1 share/discfs/discfs.schema.json; do
  [[ -e $prefix/$f ]] || { echo "not installed: $f"; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libdiscfs.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libdiscfs.so.0 && -L $prefix/lib/libdiscfs.so && -e $prefix/lib/$soname ]] ||
  { echo "SONAME or links wrong: '$soname'"; ls -l "$prefix/lib"; exit 1; }

printf 'hello from the example\n' >"$work/tree/README.TXT"
printf 'x' >"$work/tree/SMALL.DAT"
genisoimage -quiet -udf -o "$work/disc.iso" "$work/tree" 2>"$work/genisoimage.log"

expect_listing() { # program
  local out
  out=$("$1" "$work/disc.iso" README.TXT)
  for line in "iso9660: README.TXT 23" "iso9660: SMALL.DAT 1" "iso9660: read 23 bytes: hello from the example" \
              "udf: README.TXT 23" "udf: SMALL.DAT 1" "udf: read 23 bytes: hello from the example"; do
    grep -qxF "$line" <<<"$out" || { echo "$1: no line '$line' in:"; echo "$out"; exit 1; }
  done
}

# pkg-config
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$source_dir/examples" CXX="$cxx" \
  CXXFLAGS="-O1 $extra" LDFLAGS="$extra" OUT="$work" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log"; exit 1; }
expect_listing "$work/discfs-image-host"

# find_package
cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-m32 $extra" -DCMAKE_EXE_LINKER_FLAGS="-m32 $extra" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
expect_listing "$work/example/discfs-image-host"

# A 64-bit project finds no suitable package.
if cmake -S "$source_dir/examples" -B "$work/example64" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake64.log" 2>&1; then
  echo "a 64-bit configure accepted the i386 package"; exit 1
fi

# The installed tool finds the installed library.
"$prefix/bin/discfs" --version | grep -q '[0-9]' 
"$prefix/bin/discfs" ls "$work/disc.iso" | grep -qx README.TXT
rm -rf "$work"
echo "install test passed"
