# How many jobs builds and test runs use: QUORVEL_JOBS when set (a shared
# machine may want fewer), else every core this process may run on (nproc
# honours taskset and cgroup CPU sets). Exported for cmake --build and
# ctest, which read these when no -j is given.
QUORVEL_JOBS=${QUORVEL_JOBS:-$(nproc)}
if ! [[ $QUORVEL_JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "QUORVEL_JOBS must be a positive number, not '$QUORVEL_JOBS'" >&2
    exit 2
fi
export QUORVEL_JOBS
export CMAKE_BUILD_PARALLEL_LEVEL=$QUORVEL_JOBS
export CTEST_PARALLEL_LEVEL=$QUORVEL_JOBS
