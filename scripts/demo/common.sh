# Shared by every demo (scripts/demo/*.sh): the build folder it runs from, the check that what it
# runs is built, and the folder its image goes to. Sourced, not run, from the repository's root.

# Sets build (SCANNER_BUILD_DIR, default build), scanhost and plugin (<build>/plugins/<Plugin>.scanner)
# and makes <build>/demo; ends the demo with a message saying what to do when either file is missing.
demo_require_build() {
  local name="$1" plugin_name="$2" file
  build="${SCANNER_BUILD_DIR:-build}"
  scanhost="$build/bin/scanhost"
  plugin="$build/plugins/$plugin_name.scanner"
  for file in "$scanhost" "$plugin"; do
    [ -e "$file" ] && continue
    if [ "$build" = build ]; then
      echo "$name demo: $file is missing: run scripts/setup.sh first (scripts/demo.sh $name runs it)" >&2
    else
      echo "$name demo: $file is missing: build $build first (SCANNER_BUILD_DIR=$build)" >&2
    fi
    exit 1
  done
  mkdir -p "$build/demo"
}
