# Shared by the shell benchmarks: timing and the 312 MB data set.
# Source it after setting `runs` (how many runs a figure is the best of).

now() { date +%s%N; }

# best of $runs wall times in ms of a command; $1 is a clean-up run before each
best_ms() {
  local prep=$1; shift
  local best=
  for _ in $(seq "$runs"); do
    eval "$prep"
    local s e
    s=$(now); "$@" >/dev/null 2>&1 </dev/null || true; e=$(now)
    local ms=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", (b > 0 ? 100 * a / b : 0) }'; }

# make_data_set SRC: many small files and a few large ones, text-like and
# random, a Japanese name, an empty folder and a link (about 312 MB).
make_data_set() {
  local src=$1
  mkdir -p "$src/large" "$src/small/text" "$src/small/random" "$src/empty folder" "$src/日本語"
  head -c $((80 << 20)) /dev/urandom > "$src/large/random.bin"
  head -c $((60 << 20)) /dev/urandom | base64 > "$src/large/base64.txt"
  seq 1 9000000 | awk '{ print "line " $1 " of a text-like file, with words that repeat " $1 % 97 }' \
    | head -c $((60 << 20)) > "$src/large/text.log" || true  # head ends the pipe early
  (cd "$src/small/text" && head -c $((45 << 20)) "$src/large/text.log" | split -b 24k -d -a 4 - t_)
  (cd "$src/small/random" && head -c $((45 << 20)) /dev/urandom | split -b 40k -d -a 4 - r_)
  echo "note" > "$src/日本語/メモ [1].txt"
  ln -s large/text.log "$src/link to text"
  echo "data set: $(du -sm --apparent-size "$src" | cut -f1) MB in $(find "$src" -type f | wc -l) files"
}
