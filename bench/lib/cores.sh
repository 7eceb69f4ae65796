# shellcheck shell=bash
# Processor set, thread count and foreign-load check shared by the compare
# scripts (sourced; bash).
#
# bench_cores reads from the environment, or chooses, and prints:
#   CORES       taskset list every timed program is pinned to; default the
#               upper half of the online processors (4-7 of 8), leaving the
#               lower half to the rest of the machine
#   NCORES      the number of processors in CORES (set, not read)
#   THREADS     threads each timed program is told to use (default NCORES)
#   LOAD_LIMIT  foreign load on CORES, in percent of their capacity during a
#               run, above which the run's round is dropped (default 10; 100
#               keeps every round)
#   TRIES       attempts at a round before it is given up (default 3)
#
# Foreign load of a run: the processor time /proc/stat counts on CORES while
# the run lasts, less the run's own processor time (user + system of the
# pinned program and every child it waited for, from /usr/bin/time), over
# the capacity of CORES in that time (their ticks, busy or idle). What a run does on CORES is its own; the
# rest came from other processes scheduled there.
#
# checked_run TIMEFILE COMMAND [ARG ...] runs one whole measurement (a
# hyperfine call, a Google Benchmark program) pinned to CORES under
# /usr/bin/time, again while its foreign load exceeds LOAD_LIMIT, at most
# TRIES times. The scripts with rounds of several programs use run_rounds
# (bench/interleave.sh), which checks each run and drops whole rounds.

# bench_cores: validates and sets CORES, NCORES, THREADS, LOAD_LIMIT, TRIES
# and CORE_IDS (the processor numbers, space-separated); prints the choice.
bench_cores() {
    local online
    online="$(getconf _NPROCESSORS_ONLN)"
    CORES="${CORES:-$((online / 2))-$((online - 1))}"
    local allowed
    allowed="$(taskset -c "$CORES" awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status 2>/dev/null)" || {
        echo "CORES must be a taskset list of this machine's processors, not '$CORES'" >&2
        exit 2
    }
    CORE_IDS="$(echo "$allowed" | awk -F, '{
        for (i = 1; i <= NF; ++i) {
            n = split($i, r, "-")
            for (c = r[1]; c <= r[n]; ++c)
                printf "%s%d", (out++ ? " " : ""), c
        }
    }')"
    NCORES="$(echo "$CORE_IDS" | wc -w)"
    THREADS="${THREADS:-$NCORES}"
    LOAD_LIMIT="${LOAD_LIMIT:-10}"
    TRIES="${TRIES:-3}"
    local v
    for v in THREADS LOAD_LIMIT TRIES; do
        [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || { echo "$v must be a positive number, not '${!v}'" >&2; exit 2; }
    done
    echo "machine: $online processors; runs pinned to $CORES ($NCORES: $allowed), $THREADS threads;" \
        "a round under more than $LOAD_LIMIT % foreign load on them is dropped (at most $TRIES tries)"
}

# load_sample: "busy total" clock ticks of the processors in CORE_IDS so far.
load_sample() {
    awk -v ids=" $CORE_IDS " '$1 ~ /^cpu[0-9]+$/ && index(ids, " " substr($1, 4) " ") {
        busy += $2 + $3 + $4 + $7 + $8 + $9
        total += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9
    } END { print busy + 0, total + 0 }' /proc/stat
}

# load_foreign BEFORE AFTER TIMEFILE: the foreign load in percent (an
# integer from 0 to 100) of the run between the samples BEFORE and AFTER,
# whose /usr/bin/time record ("wall peak-KiB user system") is the last line
# of TIMEFILE.
load_foreign() {
    tail -n 1 "$3" | awk -v b="$1" -v a="$2" -v hz="$(getconf CLK_TCK)" '{
        split(b, s0, " "); split(a, s1, " ")
        capacity = (s1[2] - s0[2]) / hz
        foreign = (s1[1] - s0[1]) / hz - ($3 + $4)
        pct = capacity > 0 && foreign > 0 ? 100 * foreign / capacity : 0
        printf "%d\n", pct < 100 ? pct + 0.5 : 100
    }'
}

# load_note: how busy CORES are over one second, in percent, with the
# machine's load average (for the log before and after the measurements).
load_note() {
    local before after
    before="$(load_sample)"
    sleep 1
    after="$(load_sample)"
    awk -v b="$before" -v a="$after" -v c="$CORES" -v avg="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
        split(b, s0, " "); split(a, s1, " ")
        t = s1[2] - s0[2]
        printf "processors %s %.0f %% busy, load average %s\n", c, (t > 0 ? 100 * (s1[1] - s0[1]) / t : 0), avg
    }'
}

# checked_run TIMEFILE COMMAND [ARG ...]: runs COMMAND pinned to CORES under
# /usr/bin/time (its record goes to TIMEFILE), repeated while the run's
# foreign load exceeds LOAD_LIMIT, at most TRIES times. Returns COMMAND's
# exit status; sets CHECKED_FOREIGN to the last run's foreign load and
# CHECKED_CLEAN to 1 when that run was under the limit, else 0.
checked_run() {
    local timefile="$1"
    shift
    local try status before after
    CHECKED_CLEAN=0
    [ -x /usr/bin/time ] || { echo "/usr/bin/time (Debian's time package) is needed to check the load" >&2; return 1; }
    for ((try = 1; try <= TRIES; ++try)); do
        status=0
        before="$(load_sample)"
        /usr/bin/time -o "$timefile" -f '%e %M %U %S' taskset -c "$CORES" "$@" || status=$?
        after="$(load_sample)"
        CHECKED_FOREIGN="$(load_foreign "$before" "$after" "$timefile")"
        if [ "$status" -ne 0 ] || [ "$CHECKED_FOREIGN" -le "$LOAD_LIMIT" ]; then
            CHECKED_CLEAN=$((CHECKED_FOREIGN <= LOAD_LIMIT))
            echo "foreign load on $CORES: $CHECKED_FOREIGN %"
            return "$status"
        fi
        echo "dropped (try $try of $TRIES): $CHECKED_FOREIGN % foreign load on $CORES (limit $LOAD_LIMIT %)"
    done
    return 0
}
