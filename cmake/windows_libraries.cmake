# The libraries of a Windows build under the names the Linux build finds
# them by. Boost, nlohmann-json, CLI11, fmt and spdlog are used as header-only
# libraries from the headers that scripts/build-windows links into the
# dependency prefix; docopt is the prefix's static build of docopt.cpp.
find_path(KOR_WINDOWS_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
find_library(KOR_DOCOPT_LIBRARY docopt REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(spdlog::spdlog INTERFACE IMPORTED)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL=1)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})

# Asio needs Windows sockets (ws2_32, mswsock); the interface addresses come
# from the IP helper (iphlpapi).
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock iphlpapi)

add_library(docopt_s STATIC IMPORTED)
set_target_properties(docopt_s PROPERTIES IMPORTED_LOCATION ${KOR_DOCOPT_LIBRARY})
target_include_directories(docopt_s INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})

# libsodium is the prefix's static library, whose header otherwise declares
# its functions as imported from a DLL.
find_library(KOR_SODIUM_LIBRARY sodium REQUIRED)
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES IMPORTED_LOCATION ${KOR_SODIUM_LIBRARY})
target_include_directories(PkgConfig::SODIUM INTERFACE ${KOR_WINDOWS_INCLUDE_DIR})
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
target_link_libraries(PkgConfig::SODIUM INTERFACE advapi32 bcrypt)

# liblzma is the prefix's static library, whose header otherwise declares
# its functions as imported from a DLL.
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

# Windows 10 and later; <windows.h> without its min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
