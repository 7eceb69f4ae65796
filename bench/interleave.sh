# Interleaved whole-process timing, sourced by the compare-*.sh scripts.
#
# Each program is registered once with a name, the file it must write and
# its command line; run_rounds then runs all of them in turn, round after
# round, each round starting one program further (A, B, C, then B, C, A,
# then C, A, B, ...), each pinned with taskset to CORES and timed by
# /usr/bin/time, so that a change in the machine's load reaches every
# program alike, and each program takes every place in the order alike: a
# run right after a program that freed much memory can pay more for the
# fresh pages it touches (on a virtual machine that hands freed memory back
# to its host) than one after a small program. The foreign load on CORES is read around every run
# (bench/lib/cores.sh); a round in which any run met more than LOAD_LIMIT %
# is dropped and run again, at most TRIES times, so that only rounds taken
# on otherwise idle processors are kept. report_rounds prints per program
# the minimum and the median wall time, the median processor time and the
# peak resident memory of the kept rounds, and per round the ratio of the
# first program to each other one (below 1: the first is faster).
#
# The caller runs bench_cores (CORES, THREADS, LOAD_LIMIT, TRIES) and sets:
#   IL_RUNS    rounds to keep (at least 1)
#   IL_LIMIT   seconds a run may take before it is stopped
#   IL_DIR     folder for the timing files, the load log and the run logs

# shellcheck source=bench/lib/cores.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/cores.sh"

il_names=()
il_outs=()
il_cmds=()
il_failures=0

# il_add NAME OUTPUT-FILE COMMAND [ARG ...]: OUTPUT-FILE may be "-" for a
# program that writes nothing (only its exit status counts then).
il_add() {
    local name="$1" out="$2"
    shift 2
    il_names+=("$name")
    il_outs+=("$out")
    local quoted
    printf -v quoted '%q ' "$@"
    il_cmds+=("$quoted")
}

# Runs every registered program once per round, round r from the program
# registered (r - 1) modulo their count places after the first.
# Each kept run's "wall-seconds peak-KiB user-seconds system-seconds" is
# appended to $IL_DIR/<name>; a failed run writes "failed" there instead,
# and that program is left out of the later rounds. Every run's foreign load
# goes to $IL_DIR/load ("round try name percent"). Sets il_kept to the
# rounds kept; a call that keeps none counts as a failure.
run_rounds() {
    [ -n "${CORE_IDS:-}" ] || bench_cores
    mkdir -p "$IL_DIR"
    local i
    for i in "${!il_names[@]}"; do
        : >"$IL_DIR/${il_names[$i]}"
    done
    : >"$IL_DIR/load"
    il_kept=0
    local r try dropped=0
    for ((r = 1; r <= IL_RUNS; ++r)); do
        for ((try = 1; try <= TRIES; ++try)); do
            local records=() worst=0 worst_name="" k
            for k in "${!il_names[@]}"; do
                i=$(((k + r - 1) % ${#il_names[@]}))
                local name="${il_names[$i]}" out="${il_outs[$i]}" one="$IL_DIR/one"
                local log="$IL_DIR/$name.log"
                if grep -q failed "$IL_DIR/$name"; then
                    continue
                fi
                [ "$out" = "-" ] || rm -f "$out"
                local status=0 before after foreign
                before="$(load_sample)"
                eval "/usr/bin/time -o $(printf '%q' "$one") -f '%e %M %U %S' timeout $IL_LIMIT \
                    taskset -c $CORES ${il_cmds[$i]}" >"$log" 2>&1 || status=$?
                after="$(load_sample)"
                if [ "$status" -ne 0 ] || { [ "$out" != "-" ] && [ ! -s "$out" ]; }; then
                    echo "  $name: round $r failed (exit status $status); end of $log:"
                    tail -n 10 "$log" | sed 's/^/    /'
                    echo failed >>"$IL_DIR/$name"
                    il_failures=$((il_failures + 1))
                    continue
                fi
                foreign="$(load_foreign "$before" "$after" "$one")"
                echo "$r $try $name $foreign" >>"$IL_DIR/load"
                if [ "$foreign" -gt "$worst" ]; then
                    worst="$foreign"
                    worst_name="$name"
                fi
                records[i]="$(tail -n 1 "$one")"
                tail -n 1 "$one" | awk -v n="$name" -v r="$r" -v f="$foreign" \
                    '{ printf "  round %d %-22s %7.2f s wall %7.2f s processor %6.0f MiB %4d %% foreign load\n", r, n, $1, $3 + $4, $2 / 1024, f }'
            done
            if [ "$worst" -le "$LOAD_LIMIT" ]; then
                for i in "${!records[@]}"; do
                    echo "${records[$i]}" >>"$IL_DIR/${il_names[$i]}"
                done
                il_kept=$((il_kept + 1))
                break
            fi
            dropped=$((dropped + 1))
            echo "  round $r dropped (try $try of $TRIES): $worst_name met $worst % foreign load on $CORES (limit $LOAD_LIMIT %)"
        done
    done
    echo "  rounds kept: $il_kept of $IL_RUNS ($dropped dropped under foreign load; log: $IL_DIR/load)"
    if [ "$il_kept" -eq 0 ]; then
        echo "  no round was taken on quiet processors: nothing to compare (quieten $CORES or choose other CORES)"
        il_failures=$((il_failures + 1))
    fi
}

# Median (even counts: mean of the middle two) of the numbers on stdin.
il_median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Median wall seconds of a registered program.
il_median_wall() {
    awk '{ print $1 }' "$IL_DIR/$1" | il_median
}

# Prints the summary table and the per-round ratios of the first program
# to every other one.
report_rounds() {
    printf '%-24s %9s %9s %12s %9s\n' program "min s" "median s" "processor s" "peak MiB"
    local name
    for name in "${il_names[@]}"; do
        local f="$IL_DIR/$name"
        if grep -q failed "$f"; then
            printf '%-24s %9s\n' "$name" failed
            continue
        fi
        if [ ! -s "$f" ]; then
            printf '%-24s %9s\n' "$name" "no round"
            continue
        fi
        printf '%-24s %9.2f %9.2f %12.2f %9.0f\n' "$name" \
            "$(awk '{ print $1 }' "$f" | sort -g | head -n 1)" \
            "$(awk '{ print $1 }' "$f" | il_median)" \
            "$(awk '{ print $3 + $4 }' "$f" | il_median)" \
            "$(awk '{ if ($2 > m) m = $2 } END { print m / 1024 }' "$f")"
    done
    local first="${il_names[0]}" i
    { grep -q failed "$IL_DIR/$first" || [ ! -s "$IL_DIR/$first" ]; } && return
    for ((i = 1; i < ${#il_names[@]}; ++i)); do
        local other="${il_names[$i]}"
        grep -q failed "$IL_DIR/$other" && continue
        paste "$IL_DIR/$first" "$IL_DIR/$other" | awk -v a="$first" -v b="$other" \
            '{ printf "%s / %s round %d: wall %.3f\n", a, b, NR, $1 / $5 }'
        local ratios peaks
        ratios="$(paste "$IL_DIR/$first" "$IL_DIR/$other" | awk '{ print $1 / $5 }')"
        peaks="$(paste "$IL_DIR/$first" "$IL_DIR/$other" |
            awk '{ if ($2 > a) a = $2; if ($6 > b) b = $6 } END { print (b > 0 ? a / b : 0) }')"
        printf '%s / %s: wall ratio min %.3f median %.3f, peak memory %.3f (below 1: %s is faster / smaller)\n' \
            "$first" "$other" "$(echo "$ratios" | sort -g | head -n 1)" "$(echo "$ratios" | il_median)" "$peaks" "$first"
    done
}
