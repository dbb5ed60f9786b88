# Writes the Windows version resource script of dosel for the packaging step.
#   cmake -DOUT=<file.rc> -DVERSION=7.2 -DCOMPANY=<name> [-DBUILD_TIME=<s>] -P version_resource.cmake
# The version is padded with 0 to four parts and the fourth becomes the build
# time in whole seconds since the Unix epoch. The fixed part holds 16-bit
# words only, so there the build time keeps its low 16 bits; the string table
# carries the full number.
if(NOT DEFINED BUILD_TIME)
  string(TIMESTAMP BUILD_TIME "%s" UTC)
endif()
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts n)
while(n LESS 4)
  list(APPEND parts 0)
  math(EXPR n "${n} + 1")
endwhile()
list(SUBLIST parts 0 3 parts)
list(JOIN parts "," head)
math(EXPR low16 "${BUILD_TIME} & 65535")
set(fixed "${head},${low16}")
set(full "${head},${BUILD_TIME}")

file(WRITE "${OUT}.tmp" "\
1 VERSIONINFO
FILEVERSION ${fixed}
PRODUCTVERSION ${fixed}
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"${COMPANY}\"
      VALUE \"FileDescription\", \"\"
      VALUE \"FileVersion\", \"${full}\"
      VALUE \"InternalName\", \"dosel\"
      VALUE \"LegalCopyright\", \"${COMPANY}\"
      VALUE \"OriginalFilename\", \"dosel.exe\"
      VALUE \"ProductName\", \"dosel\"
      VALUE \"ProductVersion\", \"${full}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 1033, 1200
  END
END
")
file(RENAME "${OUT}.tmp" "${OUT}")
