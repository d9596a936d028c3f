# The tests that need a session bus of their own run under dbus-run-session; in the plain run
# they skip themselves.
find_program(DBUS_RUN_SESSION dbus-run-session)
if(DBUS_RUN_SESSION)
  add_test(NAME applet_session_bus
           COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:test_applet> --gtest_filter=SessionBus*)
  set_tests_properties(applet_session_bus PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       TIMEOUT 300)
endif()
