# The rate cap rows of bench/run (sourced by it, after its nginx is up;
# `bench/run cap` runs only them): a 20 MB release fetched with
# --max-rate CAP_RATE (default 2M = 2097152 bytes a second) from nginx on
# loopback over HTTP/2, as bytes over time.
#
#   8 files of 2.5 MB, or one of 20 MB (noise: zlib cannot shrink them)
#     ─► quorvel-pack ─► the updater, capped and not, under
#        bench/rate_sampler.py (the bytes TCP received from nginx, every 50 ms)
#   the same 8 files by curl --parallel --limit-rate CAP_RATE (curl's cap
#     holds each transfer, not all of them)
#
# Results go to $results/cap.json for bench/cap_report.py.

cap_rate=${CAP_RATE:-2M}
cap_runs=${BENCH_CAP_RUNS:-3}
cap_data=$data/cap
cap_served=$data/served/cap

echo "== 25. a 20 MB release at --max-rate $cap_rate" >&2
rm -rf "$cap_data" "$cap_served" && mkdir -p "$cap_data/many" "$cap_data/one"
python3 - "$cap_data" <<'PY'
import os, random, sys
root = sys.argv[1]
noise = random.Random(25)
for i in range(8):
    with open(os.path.join(root, "many", f"part{i}.pak"), "wb") as out:
        out.write(noise.randbytes(2_500_000))
with open(os.path.join(root, "one", "game.pak"), "wb") as out:
    out.write(noise.randbytes(20_000_000))
PY
for kind in many one; do
    "$packer" --quiet "$cap_data/$kind" "$cap_served/$kind"
done
chmod -R a+rX "$cap_served"
curl_config "$cap_served/many/update.dat" "$site/cap/many/" > "$cap_data/curl-config"

# cap_sample NAME FOLDER COMMAND...: one sampled run into $results/cap-NAME.jsonl
cap_sample() {
    local name=$1 folder=$2
    shift 2
    python3 "$repo/bench/rate_sampler.py" "$NGINX_PORT" "$folder" "$@" >> "$results/cap-$name.jsonl"
}

rm -f "$results"/cap-*.jsonl
for run in $(seq "$cap_runs"); do
    for kind in many one; do
        for capped in capped uncapped; do
            install=$cap_data/install
            rm -rf "$install" && mkdir -p "$install"
            options=()
            [ "$capped" = capped ] && options=(--max-rate "$cap_rate")
            cap_sample "$kind-$capped" "$install" env QUORVEL_SITE_URL="$site/cap/$kind/" QUORVEL_CA_BUNDLE="$ca" \
                "$updater" "${options[@]}"
            first=part0.pak
            [ "$kind" = one ] && first=game.pak
            cmp -s "$install/$first" "$cap_data/$kind/$first" \
                || { echo "the $kind $capped run did not install the release" >&2; exit 1; }
        done
    done
    rm -rf "$cap_data/curl-out" && mkdir -p "$cap_data/curl-out"
    cap_sample curl "$cap_data/curl-out" curl -s --cacert "$ca" --parallel --parallel-max 8 \
        --limit-rate "$cap_rate" -K "$cap_data/curl-config"
done
python3 - "$results" "$cap_rate" "$cap_runs" "$cap_served" > "$results/cap.json" <<'PY'
import glob, json, os, sys
results, rate, runs, served = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rows = {}
for path in sorted(glob.glob(os.path.join(results, "cap-*.jsonl"))):
    name = os.path.basename(path)[len("cap-"):-len(".jsonl")]
    rows[name] = [json.loads(line) for line in open(path)]
# The bodies each pass fetches: every file of its update directory.
def served_bytes(kind):
    folder = os.path.join(served, kind)
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
print(json.dumps({"rate": rate, "runs": runs, "rows": rows,
                  "bytes": {"many": served_bytes("many"), "one": served_bytes("one")}}))
PY
