#!/usr/bin/env bash
# Checks that only the platform layer includes POSIX or Linux headers: check-headers.sh [root]
#
# Every system header with the .h suffix that is not one of ISO C's is taken as POSIX or Linux
# (unistd.h, sys/..., netinet/..., linux/...). Outside the folders allowed below, a source may
# include C++ headers, ISO C headers, compiler intrinsics (*intrin.h), the headers of the
# test and benchmark libraries and those of the portable libraries of the patch applier (libzstd,
# OpenSSL's libcrypto) only. Prints each offending include and fails if there is one.
#
# Allowed to include POSIX and Linux headers:
#   platform/       the platform layer
#   testing/        Linux fixture programs (testing/service, testing/modem) and the test-support
#                   library (testing/support); not the sample client, testing/vl1/
#   tools/          build-host tools
#   bench/          benchmarks
#   fuzz/           fuzzers
#   */tests/, tests/  test code
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

allowed_path() {
  case "$1" in
    testing/vl1/*) return 1 ;;
    platform/* | testing/* | tools/* | bench/* | fuzz/* | tests/* | */tests/*) return 0 ;;
  esac
  return 1
}

iso_c=" assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h"
iso_c+=" math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h"
iso_c+=" stdio.h stdlib.h stdnoreturn.h string.h tgmath.h time.h uchar.h wchar.h wctype.h "

allowed_header() {
  case "$1" in
    gtest/* | gmock/* | nlohmann/* | benchmark/* | *intrin.h | zstd.h | openssl/*) return 0 ;;
    */*) return 1 ;;
  esac
  case "$iso_c" in
    *" $1 "*) return 0 ;;
  esac
  return 1
}

# Sources of the tree, without the build directories.
files=$(find . \( -path ./.git -o -path './build*' \) -prune -o -type f \
             \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
             -print | sed 's|^\./||' | sort)

bad=0
for f in $files; do
  allowed_path "$f" && continue
  while IFS=: read -r line header; do
    if ! allowed_header "$header"; then
      echo "$f:$line: <$header>: POSIX and Linux headers belong to platform/"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.h>' "$f" |
             sed 's/^\([0-9]*\):[^<]*<\([^>]*\)>.*/\1:\2/' || true)
done
exit $bad
