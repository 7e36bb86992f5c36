# `xmllint --stream` (Debian's libxml2-utils) is the yardstick of the seed load; the benchmark
# skips that side where it is missing.
tamsel_add_bench(seed_load_bench tamsel_core)
