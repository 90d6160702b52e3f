; Vantrel's setup for Windows: installs for the current user alone, without administrator
; rights, into %LOCALAPPDATA%\Programs\Vantrel, with a Start menu shortcut and an entry in
; Apps & features. `/S` installs silently; `/D=<folder>` (last) picks another folder.
;
; The user's list, cookies and settings live in %LOCALAPPDATA%\Vantrel: the setup never
; touches them, an upgrade keeps them, and the uninstaller removes them only when asked
; (an unselected component; never in a silent uninstall).
;
; A running Vantrel holds its files: the setup and the uninstaller ask for it to be closed
; (Retry or Cancel) before they change anything; silently they stop at once with exit code
; 2 and leave the installed program as it was.
;
; cmake/windows_installer.cmake runs makensis with:
;   VERSION    the program's version, e.g. 1.1         VERSION4  the same in four numbers
;   ICON       vantrel.ico                             OUTFILE   the setup's path
;   INSTALL_FILES, UNINSTALL_FILES   the product's files, as File and Delete lines

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "Vantrel"
!define PUBLISHER "Vantrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantrel"
; Where an earlier version went, when it was put elsewhere.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantrel.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The program speaks Chinese; the setup follows the system's language, English otherwise.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString ProgramRunning ${LANG_ENGLISH} "Vantrel is running from $INSTDIR. Close it, then choose Retry."
LangString ProgramRunning ${LANG_SIMPCHINESE} "Vantrel 正在运行（$INSTDIR）。请先关闭它，再选“重试”。"
LangString RemoveData ${LANG_ENGLISH} "Remove my list, cookies and settings"
LangString RemoveData ${LANG_SIMPCHINESE} "删除我的下载列表、Cookie 和设置"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; A running vantrel.exe cannot be opened for writing (its image is mapped): the check
; that no Vantrel of this folder runs, asked again until it is closed or the user gives
; up. Replacing its files anyway would leave a broken mix of two versions.
!macro WAIT_UNTIL_CLOSED
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\vantrel.exe"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\vantrel.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDCANCEL`
      Abort "$(ProgramRunning)"
    ${EndIf}
  ${Loop}
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "Vantrel" SecProgram
  SectionIn RO
  !insertmacro WAIT_UNTIL_CLOSED
  ; An earlier version's files go first, by its own uninstaller run in place (silent: the
  ; user's data stays), so that none of them is left beside the new ones.
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    ExecWait '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}

  !include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut starts the program in its folder, with the program's own icon.
  CreateShortcut "$SMPROGRAMS\Vantrel.lnk" "$INSTDIR\vantrel.exe" "" "$INSTDIR\vantrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "un.Vantrel" UnSecProgram
  SectionIn RO
  !insertmacro WAIT_UNTIL_CLOSED
  ; The files this version installed, by name: never a whole folder that the user may
  ; have chosen or filled.
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Vantrel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless chosen on the components page: a silent uninstall keeps the user's data.
Section /o "un.$(RemoveData)" UnSecData
  RMDir /r "$LOCALAPPDATA\Vantrel"
SectionEnd
