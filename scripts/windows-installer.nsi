; The Windows installer of KORVAST HAR (built by scripts/package_windows.sh:
;   makensis -DVERSION=1.0.0 -DSTAGE=DIR -DOUTFILE=setup.exe windows-installer.nsi
; where STAGE holds the files to install and the generated lists
; files.nsh (what to install) and unfiles.nsh (what the uninstaller removes).
;
; For the current user, no administrator rights: the files go into
; %LOCALAPPDATA%\Programs\KORVAST HAR (or a folder the user chooses), bin\ is
; added to the user's PATH (HKCU\Environment), .har files open in the viewer
; (HKCU\Software\Classes) with "Export to Excel" on their menu, the Start
; menu gets the guide and the uninstaller, "Apps & features" lists it.
; The uninstaller removes every file, key and PATH entry it added, and
; nothing else: the files by name, folders only when left empty.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define APP "KORVAST HAR"
!define PROGID "KORVAST.HarFile"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define CLASSES "Software\Classes"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "KORVAST"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Path      ; the user's PATH as read
Var Entry     ; $INSTDIR\bin

; KEY_MISSING KEY VAR: VAR = 1 when HKCU\KEY is not there, else 0.
!macro KEY_MISSING KEY VAR
  StrCpy ${VAR} 0
  ClearErrors
  EnumRegKey $0 HKCU "${KEY}" 0
  ${If} ${Errors}
    StrCpy ${VAR} 1
  ${EndIf}
!macroend

Section "KORVAST HAR"
  SetShellVarContext current
  ; The keys and the folders above the install folder that are not there
  ; yet: the uninstaller removes them again when they are left empty.
  !insertmacro KEY_MISSING "Software\Classes" $R9
  !insertmacro KEY_MISSING "Software\Microsoft\Windows\CurrentVersion\Uninstall" $R7
  StrCpy $R8 ""
  StrCpy $R0 "$INSTDIR"
  ${Do}
    ${GetParent} "$R0" $R0
    ${If} $R0 == ""
    ${OrIf} ${FileExists} "$R0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $R8 "$R0"
  ${Loop}
  ; Installed again over an installation: what that one made stays noted.
  ReadRegDWORD $0 HKCU "${UNINST_KEY}" "CreatedClasses"
  ${If} $0 == 1
    StrCpy $R9 1
  ${EndIf}
  ReadRegDWORD $0 HKCU "${UNINST_KEY}" "CreatedUninstall"
  ${If} $0 == 1
    StrCpy $R7 1
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINST_KEY}" "CreatedFolder"
  ${If} $0 != ""
    StrCpy $R8 $0
  ${EndIf}
  !include "${STAGE}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Apps & features; also where the uninstaller finds what it added.
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP} ${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "KORVAST"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\bin\har.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINST_KEY}" "CreatedClasses" $R9
  WriteRegDWORD HKCU "${UNINST_KEY}" "CreatedUninstall" $R7
  WriteRegStr HKCU "${UNINST_KEY}" "CreatedFolder" "$R8"

  ; The PATH: bin\ appended unless it is there; a PATH too long for this
  ; installer to rewrite whole is left alone (and said so), never cut.
  StrCpy $Entry "$INSTDIR\bin"
  Call ReadUserPath
  StrLen $1 "$Path;$Entry"
  ${If} $0 == 0
    WriteRegExpandStr HKCU "Environment" "Path" "$Entry"
    WriteRegDWORD HKCU "${UNINST_KEY}" "PathCreated" 1
    WriteRegStr HKCU "${UNINST_KEY}" "PathEntry" "$Entry"
  ${ElseIf} $0 == 2
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "The PATH cannot be changed safely here: add $Entry to it by hand"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Your PATH is too long for this installer to change it safely.$\r$\nAdd $Entry to it by hand to run har from any folder." /SD IDOK
  ${Else}
    Push "$Path"
    Push "$Entry"
    Call PathWithout
    Pop $0
    ${If} $0 != $Path
      DetailPrint "$Entry is on the PATH already"
    ${Else}
      ${If} $Path == ""
        StrCpy $Path "$Entry"
      ${Else}
        StrCpy $Path "$Path;$Entry"
      ${EndIf}
      WriteRegExpandStr HKCU "Environment" "Path" "$Path"
      WriteRegStr HKCU "${UNINST_KEY}" "PathEntry" "$Entry"
    ${EndIf}
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000

  ; .har: opened by the viewer, exported to a workbook beside it. The
  ; extension's default is taken only where no other program holds it.
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Header array file"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\bin\har.exe",0'
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell" "" "open"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "" "View"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\bin\har.exe" view "%1"'
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\export" "" "Export to Excel"
  WriteRegExpandStr HKCU "${CLASSES}\${PROGID}\shell\export\command" "" \
    '"%SystemRoot%\System32\cmd.exe" /d /c ""$INSTDIR\bin\har-to-excel.cmd" "%1""'
  WriteRegStr HKCU "${CLASSES}\.har\OpenWithProgids" "${PROGID}" ""
  ClearErrors
  ReadRegStr $0 HKCU "${CLASSES}\.har" ""
  ${If} $0 == ""
    WriteRegStr HKCU "${CLASSES}\.har" "" "${PROGID}"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ; The Start menu.
  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP} guide.lnk" "$INSTDIR\doc\index.html"
  CreateShortcut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

; ReadUserPath: $0 = 0 when the user has no PATH of their own, 1 when it is
; read whole into $Path, 2 when it is there but cannot be read whole (longer
; than this installer's strings, or not a string).
!macro READ_USER_PATH UN
Function ${UN}ReadUserPath
  StrCpy $0 0
  StrCpy $Path ""
  StrCpy $2 0
  ${Do}
    ClearErrors
    EnumRegValue $1 HKCU "Environment" $2
    ${If} ${Errors}
    ${OrIf} $1 == ""
      ${Break}
    ${EndIf}
    ${If} $1 == "Path"
      StrCpy $0 2
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $0 == 2
    ClearErrors
    ReadRegStr $Path HKCU "Environment" "Path"
    StrLen $1 $Path
    ${IfNot} ${Errors}
    ${AndIf} $1 < 1023
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro READ_USER_PATH ""
!insertmacro READ_USER_PATH "un."

; PathWithout PATH ENTRY: PATH with every entry equal to ENTRY (case aside)
; left out, the others and their separators as they were.
!macro PATH_WITHOUT UN
Function ${UN}PathWithout
  Exch $R1 ; entry
  Exch
  Exch $R0 ; path
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrCpy $R4 ""
  StrCpy $R5 1 ; before the first entry kept
  StrCpy $R0 "$R0;"
  ${Do}
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    ; $R2: the entry up to the next ';'
    StrCpy $R3 0
    ${Do}
      StrCpy $R2 $R0 1 $R3
      ${If} $R2 == ";"
        ${Break}
      ${EndIf}
      IntOp $R3 $R3 + 1
    ${Loop}
    StrCpy $R2 $R0 $R3
    IntOp $R3 $R3 + 1
    StrCpy $R0 $R0 "" $R3
    ${If} $R2 != $R1
      ${If} $R5 == 1
        StrCpy $R4 $R2
        StrCpy $R5 0
      ${Else}
        StrCpy $R4 "$R4;$R2"
      ${EndIf}
    ${EndIf}
  ${Loop}
  StrCpy $R0 $R4
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT ""
!insertmacro PATH_WITHOUT "un."

Section "Uninstall"
  SetShellVarContext current
  ; The PATH entry this installer added, and the value if it made it.
  ClearErrors
  ReadRegStr $Entry HKCU "${UNINST_KEY}" "PathEntry"
  ${IfNot} ${Errors}
    Call un.ReadUserPath
    ReadRegDWORD $1 HKCU "${UNINST_KEY}" "PathCreated"
    ${If} $0 == 1
      Push "$Path"
      Push "$Entry"
      Call un.PathWithout
      Pop $Path
      ${If} $Path == ""
      ${AndIf} $1 == 1
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" "$Path"
      ${EndIf}
    ${ElseIf} $0 == 2
      DetailPrint "The PATH cannot be changed safely here: remove $Entry from it by hand"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}

  ; The association: the program's class, and .har's links to it.
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegValue HKCU "${CLASSES}\.har\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.har\OpenWithProgids"
  ReadRegStr $0 HKCU "${CLASSES}\.har" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.har" ""
  ${EndIf}
  DeleteRegKey /ifempty HKCU "${CLASSES}\.har"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  Delete "$SMPROGRAMS\${APP}\${APP} guide.lnk"
  Delete "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"

  !include "${STAGE}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The folders above the install folder that the installer made, up to
  ; the highest, each only when empty.
  ReadRegStr $R8 HKCU "${UNINST_KEY}" "CreatedFolder"
  ${If} $R8 != ""
    StrCpy $R0 "$INSTDIR"
    ${Do}
      ${GetParent} "$R0" $R0
      ${If} $R0 == ""
        ${Break}
      ${EndIf}
      RMDir "$R0"
      ${If} $R0 == $R8
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  ReadRegDWORD $R9 HKCU "${UNINST_KEY}" "CreatedClasses"
  ReadRegDWORD $R7 HKCU "${UNINST_KEY}" "CreatedUninstall"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ${If} $R7 == 1
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
  ${If} $R9 == 1
    DeleteRegKey /ifempty HKCU "Software\Classes"
  ${EndIf}
SectionEnd
