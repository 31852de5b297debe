#!/usr/bin/env bash
# scripts/random_statements.sh BUILD_DIR [STATEMENTS]: the random-statement test with many
# statements a seed (default 20,000; CI runs 1,000), checked against the in-memory model, the
# index checker, mdb-reader and mdbtools after every batch of 250.
set -euo pipefail
build=${1:?usage: random_statements.sh BUILD_DIR [STATEMENTS]}
CORVANE_RANDOM_STATEMENTS=${2:-20000} "$build/tests/db_tests" --gtest_filter='Seeds/RandomStatements.*'
