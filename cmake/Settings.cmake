# Built-in settings of the program, fixed when it is built.
set(KORVALIS_DB_PASSWORD "Ракета QZN" CACHE STRING "Password of the data file (never logged or shown)")
set(KORVALIS_HOST_YANDEX_BAR "bar-navig.yandex.ru" CACHE STRING "Host of the Yandex toolbar information service")
set(KORVALIS_HOST_GOOGLE_TOOLBAR "toolbarqueries.google.com" CACHE STRING "Host of the Google toolbar query service")
set(KORVALIS_HOST_YANDEX_SEARCH "yandex.ru" CACHE STRING "Host of Yandex search")
set(KORVALIS_HOST_GOOGLE_SEARCH "www.google.ru" CACHE STRING "Host of Google search")
set(KORVALIS_HOST_ALEXA "www.alexa.com" CACHE STRING "Host of the Alexa site information pages")
set(KORVALIS_HOST_XTOOL "xtool.ru" CACHE STRING "Host of the XTool trust page")
set(KORVALIS_MAKER_ADDRESS "www.korvalis.ru" CACHE STRING "Maker's web address shown by the link label (begins with www.)")
set(KORVALIS_MAKER_OTHER_HOST "dorstan.ru" CACHE STRING "Host of the maker's other web site (the logo)")

set(KORVALIS_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hosts_config.h.in ${KORVALIS_GENERATED_DIR}/korvalis/hosts_config.h @ONLY)
# The password goes into its own header so that only the database code sees it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/db_password.h.in ${KORVALIS_GENERATED_DIR}/korvalis_private/db_password.h @ONLY)
