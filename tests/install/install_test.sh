#!/usr/bin/env bash
# cmake --install into a fresh prefix, then a separate CMake project that
# finds the library with find_package(ostrel) builds the example program
# against it. The example's patterns must be the installed ostrel-mine's, and
# every installed program must run.
#
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake="$1" build="$2" source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for program in Ostrel ostrel-mine ostrel-convert ostrel-view; do
  [ -x "$prefix/bin/$program" ] || { echo "not installed: bin/$program" >&2; exit 1; }
done
for program in ostrel-mine ostrel-convert ostrel-view; do
  [ "$("$prefix/bin/$program" --version)" = "$program (Ostrel) 1.0" ] || { echo "$program --version" >&2; exit 1; }
done

mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
find_package(ostrel 1.0 REQUIRED)
add_executable(mine_example "$source/examples/mine_example.cpp")
target_link_libraries(mine_example PRIVATE ostrel::ostrel)
CMAKE
# Only the prefix is known to the consumer: not the source tree's headers,
# not the build's libraries.
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$work/consumer/build" -j 3 >/dev/null
if grep -q -- "$source/src\|$build" "$work/consumer/build/CMakeFiles/mine_example.dir/flags.make" \
    "$work/consumer/build/CMakeFiles/mine_example.dir/link.txt"; then
  echo "the consumer reaches into the source or build tree" >&2
  exit 1
fi

sample="$source/data/sample.txt"
"$work/consumer/build/mine_example" "$sample" 0.1 | grep -v '^# ' > "$work/example.txt"
"$prefix/bin/ostrel-mine" --closed -s 0.1 "$sample" > "$work/mine.txt"
[ -s "$work/mine.txt" ] || { echo "ostrel-mine wrote nothing" >&2; exit 1; }
cmp "$work/example.txt" "$work/mine.txt"
echo "installed and found: $(wc -l < "$work/mine.txt") closed patterns alike"
