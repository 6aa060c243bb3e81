# The tests of what an install and the packages hold. Included from the top-level
# CMakeLists.txt after cmake/install.cmake, when the tests are built.

# The desktop entry, the metainfo and the manual pages pass their validators
# (skipped, status 77, where a validator is not installed).
add_test(NAME Packaging.Validators
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/validate.sh ${PROJECT_SOURCE_DIR} ${GLOAM_MAN_DIR})
set_tests_properties(Packaging.Validators PROPERTIES SKIP_RETURN_CODE 77)

# An install into a temporary prefix, moved elsewhere, plays from an unrelated folder.
add_test(NAME Packaging.MovedInstallPlays
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/moved_install.sh ${PROJECT_BINARY_DIR}
    ${GLOAM_GAMEDIR} ${GLOAM_PROGRAMDIR} ${GLOAM_INSTALL_DATADIR} ${CMAKE_INSTALL_DOCDIR}
    ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_DATADIR} ${GLOAM_INSTALL_LICENSES})
set_tests_properties(Packaging.MovedInstallPlays PROPERTIES TIMEOUT 120)

# NEWS.md and the metainfo tell the same releases; --version and the manual pages
# carry the newest.
add_test(NAME Packaging.ReleasesAgree
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/packaging/releases.py ${PROJECT_SOURCE_DIR} $<TARGET_FILE:gloamwick>
    ${GLOAM_MAN_DIR})

# The manual page's synopsis lists the options --help lists.
add_test(NAME Packaging.ManSynopsisIsTheHelp
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/packaging/man_synopsis.py $<TARGET_FILE:gloamwick>
    ${GLOAM_MAN_DIR}/gloamwick.6)
add_test(NAME Packaging.RelayManSynopsisIsTheHelp
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/packaging/man_synopsis.py --one-line $<TARGET_FILE:gloamwick-relay>
    ${GLOAM_MAN_DIR}/gloamwick-relay.1)

# The relay's systemd unit verifies, and keeps its sandbox (skipped, status 77,
# without systemd-analyze).
add_test(NAME Packaging.RelayUnitVerifies
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/relay_unit.sh ${PROJECT_SOURCE_DIR}/dist/systemd/gloamwick-relay.service
    $<TARGET_FILE:gloamwick-relay>)
set_tests_properties(Packaging.RelayUnitVerifies PROPERTIES SKIP_RETURN_CODE 77)
