#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds each (default 5), starting from the seeds in
# fuzz/corpus/<target>/. New inputs go to BUILD/fuzz-work/<target>/, never into the
# repository; a crash leaves its input in BUILD/fuzz-artifacts/ and fails the script.
#   fuzz/run.sh BUILD [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_extract_tic fuzz_extract_pagerank fuzz_extract_yandex fuzz_extract_google
           fuzz_extract_alexa fuzz_extract_xtool fuzz_decode_text fuzz_decode_bytes
           fuzz_split_url fuzz_replace_all fuzz_list_zip fuzz_list_csv fuzz_search_api fuzz_page_roads)
fi
mkdir -p "$build/fuzz-artifacts"
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work"
  log="$build/fuzz-work/$t.log"
  if "$build/fuzz/$t" "$work" "$here/corpus/$t" -dict="$here/extract.dict" \
       -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -timeout=10 \
       -artifact_prefix="$build/fuzz-artifacts/$t-" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t: ${runs:-?} executions in ${seconds} s, no crash"
  else
    echo "$t: FAILED, see $log and $build/fuzz-artifacts/"
    grep -E "ERROR|fuzz check failed|SUMMARY" "$log" | head -5 || true
    status=1
  fi
done
exit $status
