#!/usr/bin/env bash
# Checks the locking rules: compiles every product source (support/, xmlrpc/, plugins/, host/scanhost/)
# with clang's thread-safety analysis and the flags the build gives it (build/compile_commands.json),
# syntax only, and fails on any finding: a member marked GUARDED_BY touched without its lock, a
# function marked REQUIRES called without it, a lock taken twice or kept past its scope.
# Installs clang when missing and configures build/ when it is not (scripts/setup.sh --lint).
# Usage: scripts/lint.sh [-j JOBS]    (4 jobs unless told)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    *) echo "lint.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/setup.sh --lint
# The compile database follows the CMake files: a source added since the last configure is checked too.
if ! ninja -C build build.ninja >build/lint-configure.log 2>&1; then
  cat build/lint-configure.log >&2
  exit 1
fi

python3 - "$PWD" "$jobs" <<'EOF'
import concurrent.futures, json, os, shlex, subprocess, sys, time

root, jobs = sys.argv[1], int(sys.argv[2])
checked = ("support/", "xmlrpc/", "plugins/", "host/scanhost/")
with open(os.path.join(root, "build", "compile_commands.json")) as f:
    entries = json.load(f)

# One compile per source (a source built into two libraries is checked once), the build's own
# preprocessor and language flags, the build's warnings replaced by the analysis alone.
commands = {}
for entry in entries:
    source = os.path.relpath(entry["file"], root)
    if not source.startswith(checked) or source in commands:
        continue
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg == "-c" or (arg.startswith("-W") and not arg.startswith("-Wl,")):
            continue
        else:
            kept.append(arg)
    commands[source] = (entry["directory"],
                        ["clang++", "-fsyntax-only", "-Wthread-safety", "-Werror"] + kept)

def check(source):
    directory, command = commands[source]
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return source, done.returncode, done.stdout

start = time.monotonic()
failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for source, code, output in pool.map(check, sorted(commands)):
        if code != 0:
            failed.append(source)
            sys.stdout.write(output)
took = time.monotonic() - start
if failed:
    print(f"lint: {len(failed)} of {len(commands)} sources fail the thread-safety analysis ({took:.0f} s):")
    for source in failed:
        print(f"  {source}")
    sys.exit(1)
print(f"lint: {len(commands)} sources pass the thread-safety analysis ({took:.0f} s)")
EOF
