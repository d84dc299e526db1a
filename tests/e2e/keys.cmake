# Keys for the end-to-end tests, made when the build is configured and kept in the build folder:
# a minisign key pair that signs test releases, and a CA with a certificate for 127.0.0.1.
if(NOT EXISTS ${_keys}/release.pub)
  file(MAKE_DIRECTORY ${_keys})
  execute_process(COMMAND minisign -G -W -p ${_keys}/release.pub -s ${_keys}/release.sec
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test key pair")
  endif()
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_certs.sh ${_keys} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificates")
  endif()
endif()
file(READ ${_keys}/release.pub _pub)
execute_process(COMMAND base64 -w0 ${_keys}/release.pub OUTPUT_VARIABLE KELBRI_E2E_PUBKEY)
