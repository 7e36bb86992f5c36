# libxml2 is the yardstick only; the engine never links it.
find_package(LibXml2 REQUIRED)
tamsel_add_bench(xml_tokenizer_bench tamsel_foundation LibXml2::LibXml2)
