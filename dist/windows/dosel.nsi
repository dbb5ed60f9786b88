; The installer of dosel for the plants' Windows PCs, made by
; scripts/build-windows:
;   makensis -DVERSION=7.2 -DFILES=<folder with dosel.exe ...> -DOUTFILE=<setup.exe> dosel.nsi
; It installs into \kor300\dosel on the system drive (the folder can be
; chosen, or given as /D=... to a silent install /S), adds the page to the
; Start menu and registers an uninstaller that removes only what it
; installed: the plant's files in that folder (the placement history) stay.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "LogicLib.nsh"

Name "dosel ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "dosel ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\dosel"
!define PAGE_URL "http://localhost:7783/"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ; /D=... sets the folder before this runs; otherwise \kor300\dosel on the
  ; drive Windows runs from.
  ${If} $INSTDIR == ""
    StrCpy $0 $WINDIR 2
    StrCpy $INSTDIR "$0\kor300\dosel"
  ${EndIf}
FunctionEnd

Section "dosel"
  SetOutPath "$INSTDIR"
  File "${FILES}\dosel.exe"
  File "${FILES}\kor.exe"
  File "${FILES}\README-windows.txt"
  ; The page and the time-zone data are replaced whole, so no file of an
  ; older version stays behind.
  RMDir /r "$INSTDIR\templates"
  RMDir /r "$INSTDIR\static"
  RMDir /r "$INSTDIR\tzdata"
  ; A folder's files by wildcard: "File /r <folder>" would take every folder
  ; of that name below FILES.
  SetOutPath "$INSTDIR\templates"
  File /r "${FILES}\templates\*"
  SetOutPath "$INSTDIR\static"
  File /r "${FILES}\static\*"
  SetOutPath "$INSTDIR\tzdata"
  File /r "${FILES}\tzdata\*"
  SetOutPath "$INSTDIR"
  CreateDirectory "$INSTDIR\..\log"

  CreateDirectory "$SMPROGRAMS\dosel"
  WriteINIStr "$SMPROGRAMS\dosel\dosel.url" "InternetShortcut" "URL" "${PAGE_URL}"

  WriteUninstaller "$INSTDIR\uninstall-dosel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "dosel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall-dosel.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall-dosel.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\dosel.exe"
  Delete "$INSTDIR\kor.exe"
  Delete "$INSTDIR\README-windows.txt"
  RMDir /r "$INSTDIR\templates"
  RMDir /r "$INSTDIR\static"
  RMDir /r "$INSTDIR\tzdata"
  Delete "$INSTDIR\uninstall-dosel.exe"
  ; Only when nothing of the plant's is left in it.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\dosel\dosel.url"
  RMDir "$SMPROGRAMS\dosel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
