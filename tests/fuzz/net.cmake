orvane_fuzz(fuzz_api_records SOURCES api_records.cpp LIBS orvane_core)
orvane_fuzz(fuzz_api_error_text SOURCES api_error_text.cpp LIBS orvane_core)
