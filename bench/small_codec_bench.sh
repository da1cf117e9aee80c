# Shared by bench/pnm.sh, tga.sh and pcx.sh: runs both sides in turn, REPEATS rounds, and prints
# per case the median and spread (min-max) of each side and the ratio of the medians.
# A case is "name|our command|peer command|target[|rounds]"; each command prints "seconds digest".
# A case with its own (smaller) number of rounds runs in the first rounds only, still in turn.
run_cases() {
  local work=$1; shift
  local repeats=${REPEATS:-15}
  local i c name ours peer target rounds
  for ((i = 0; i < repeats; ++i)); do
    for c in "$@"; do
      IFS='|' read -r name ours peer target rounds <<< "$c"
      if [ -n "$rounds" ] && [ "$i" -ge "$rounds" ]; then continue; fi
      eval "$ours" >> "$work/$name.ours"
      eval "$peer" >> "$work/$name.peer"
    done
  done
  printf '%-14s %10s %17s %10s %17s %7s %6s %5s %3s\n' case ours_med ours_spread peer_med peer_spread ratio target same n
  for c in "$@"; do
    IFS='|' read -r name ours peer target rounds <<< "$c"
    local om os pm ps same
    read -r om os < <(sort -n "$work/$name.ours" | awk '{ t[NR] = $1 } END { printf "%.4f %.4f-%.4f\n", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[1], t[NR] }')
    read -r pm ps < <(sort -n "$work/$name.peer" | awk '{ t[NR] = $1 } END { printf "%.4f %.4f-%.4f\n", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[1], t[NR] }')
    local oc pc
    oc=$(awk 'NR == 1 { print $2 }' "$work/$name.ours")
    pc=$(awk 'NR == 1 { print $2 }' "$work/$name.peer")
    if [ "$pc" = "-" ]; then same="n/a"; elif [ "$oc" = "$pc" ]; then same=yes; else same=no; fi
    local count
    count=$(wc -l < "$work/$name.ours")
    awk -v n="$name" -v om="$om" -v os="$os" -v pm="$pm" -v ps="$ps" -v t="$target" -v s="$same" -v c="$count" \
      'BEGIN { printf "%-14s %10.4f %17s %10.4f %17s %7.2f %6.1f %5s %3d\n", n, om, os, pm, ps, om / pm, t, s, c }'
  done
}
