# Test programs that start no thread: their tests carry the label "nothreads", and
# ThreadSanitizer (scripts/tsan.sh, which runs the label "threads" only) leaves them out.
# Every other GoogleTest program of tb_add_gtest is labelled "threads". A program belongs
# here only when neither it nor anything it links or loads can start a thread:
# scripts/check_test_labels.py fails the run otherwise (the rule: docs/ci.md). A program
# that starts the system from the staged installation never belongs here, since the core
# module can start threads; nor does a program that links core_static: in the clang
# sanitizer build its link keeps the process manager, which starts threads (the check runs
# in that build too, and a program is "nothreads" only when every build agrees).
set(TB_NOTHREADS_TESTS
  capilib_gen_frame_form
  capilib_gen_lib_frame
  capilib_test_argsmap
  capilib_test_charsets
  capilib_test_convert
  capilib_test_debugdump
  capilib_test_dom_event_functions
  capilib_test_events_compute_frame
  capilib_test_locations_dom
  capilib_test_locations_dom_event_system
  capilib_test_locations_dom_events
  capilib_test_locations_model_services
  capilib_test_locations_om
  capilib_test_locations_security
  capilib_test_locations_services
  capilib_test_locations_vqs03
  capilib_test_locations_vqs04
  capilib_test_locations_vqs05
  capilib_test_model_services_frame
  capilib_test_om_frame
  capilib_test_strings
  capilib_test_wsdl_calls
  capilib_test_wsdl_frame
  capilib_test_wsdl_installers
  capilib_test_wsdl_values
  capilib_test_locations_wsdl
  capilib_test_stub_stamp
  images_coders
)

# Test programs some of whose tests run as another user (a child process that takes a user
# and group id no account has): their tests also carry the label "other_user", and CI runs
# that label once more from a copy of the checkout inside a folder of mode 0700, which other
# users cannot enter (scripts/other_user_tests.sh): such a test gives the other user what it
# needs in a folder of its own making, or fails saying what that user could not reach.
set(TB_OTHER_USER_TESTS
  platform_replace_file
  core_test_util_file
  nodecompat_system_saving
  nodecompat_system_saving_owners
  viewer_test_display_site
)
