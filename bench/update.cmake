# The update machinery against the command-line tools a user would compare it with: unpacking
# against `tar xzf`, downloading on loopback against `curl -o`.
tamsel_add_bench(update_bench tamsel_app_update tamsel_fake_operator tamsel_test_support)
