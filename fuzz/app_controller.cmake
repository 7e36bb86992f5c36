# The application controller's readers of outside input: the lenient Base64 decoder, the
# operator-message dictionary built from the engine's raw records, and the stored rectangle text.
foreach(name IN ITEMS app_base64_fuzz app_operator_message_fuzz app_rect_text_fuzz)
  tamsel_add_fuzzer(${name} tamsel_app_controller)
endforeach()
# Coverage feedback from the controller's own readers.
target_compile_options(tamsel_app_controller PRIVATE -fsanitize=fuzzer-no-link)
