tamsel_add_fuzzer(interpreter_fuzz tamsel_interpreter)
# Coverage feedback from the interpreter itself, not only from the fuzz target's own file.
target_compile_options(tamsel_interpreter PRIVATE -fsanitize=fuzzer-no-link)
