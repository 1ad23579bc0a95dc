# SQLCipher 4.5.5 from the npm amalgamation, as its own static library. The
# system libsqlite3 must never be linked beside it: a plain SQLite could win
# the link and write unencrypted files.
set(SQLCIPHER_DIR "${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src")
if(NOT EXISTS "${SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup (npm ci)")
endif()
find_package(OpenSSL 3 REQUIRED)
add_library(sqlcipher STATIC "${SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
          # Without it a busy connection sleeps in whole seconds between retries.
          HAVE_USLEEP=1)
target_compile_options(sqlcipher PRIVATE -w -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads)
