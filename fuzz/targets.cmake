# The fuzz targets: each <name> has its harness fuzz/<name>_fuzz.cpp, its
# seed corpus fuzz/corpus/<name>_fuzz/ and the project libraries its
# harness drives (their own dependencies come along). fuzz/CMakeLists.txt
# builds the libFuzzer targets from this list; tests/fuzz_replay replays
# every corpus through the same harnesses in the ordinary build.
set(KD_FUZZ_TARGETS
  efuse efuse_report receive_records send_transfer oid_answers control_request
  profile_text registry_file usb_configuration tool_texts device)

set(KD_FUZZ_LIBRARIES_efuse kd_tool_efuse)
set(KD_FUZZ_LIBRARIES_efuse_report kd_tool_efuse)
set(KD_FUZZ_LIBRARIES_receive_records kd_driver_framing)
set(KD_FUZZ_LIBRARIES_send_transfer kd_driver_framing kd_sim)
set(KD_FUZZ_LIBRARIES_oid_answers kd_driver_datapath)
set(KD_FUZZ_LIBRARIES_control_request kd_common)
set(KD_FUZZ_LIBRARIES_profile_text kd_platform_win32)
set(KD_FUZZ_LIBRARIES_registry_file kd_platform_ndis)
set(KD_FUZZ_LIBRARIES_usb_configuration kd_platform_usb)
set(KD_FUZZ_LIBRARIES_tool_texts kd_tool_efuse)
set(KD_FUZZ_LIBRARIES_device kd_driver_miniport kd_sim)
