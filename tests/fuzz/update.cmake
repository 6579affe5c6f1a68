# The updater's decoders: everything the update host and the package signer hand the client.
orvane_fuzz(fuzz_update_manifest SOURCES update_manifest.cpp LIBS orvane_update_rules)
orvane_fuzz(fuzz_update_version SOURCES update_version.cpp LIBS orvane_update_rules)
orvane_fuzz(fuzz_update_base64 SOURCES update_base64.cpp LIBS orvane_update_rules)
orvane_fuzz(fuzz_update_minisign SOURCES update_minisign.cpp LIBS orvane_update_rules)
