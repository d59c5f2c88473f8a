; The Windows installer of the control panel: a per-user install without administrator
; rights, with a Start-menu entry, an optional start at sign-in, an entry in Apps & features and
; an uninstaller. Built by scripts/windows-installer.sh, which passes:
;   PRODUCT_NSH  names and version (packaging/windows/Product.nsh.in, configured by CMake)
;   STAGE        the folder to install (stripped program, DLLs, plugins, licence texts)
;   FILES_NSH    the list of that folder's files and folders, for moving them in and removing
;   HELPER       vesk-close-panel.exe, which makes a running panel quit
;   ICON         the program's icon (.ico)
;   WIZARD_BITMAP the picture of the first and last pages (.bmp, 164 x 314)
;   OUT_FILE     where the installer goes
;
; Command line: /S silent, /D=FOLDER (last, unquoted), /AUTOSTART=0 no start at sign-in,
; /NOSTART do not start the panel after a silent install.

Unicode true
; Wine on 64-bit machines without 32-bit support runs only this stub, and so does Windows.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be written ends the install (and its clean-up) rather than being skipped.
AllowSkipFiles off

!include "${PRODUCT_NSH}"
!include "${FILES_NSH}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

!define EXE "VeskControlPanel.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvaneTessalyControlPanel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT_NAME}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define DEFAULT_DIR "$LOCALAPPDATA\Programs\${COMPANY_NAME}\${PRODUCT_NAME}"
; New files are unpacked here first, so a failed unpacking leaves an existing install whole.
!define STAGING "$INSTDIR\~${PRODUCT_NAME} (new files)"
; Installers and uninstallers of this user's session take it; a second one gives way.
!define SETUP_MUTEX "Local\CorvaneTessalyControlPanelSetup"
; A panel gets this long to quit (it takes well under a second).
!define CLOSE_TIMEOUT_MS 15000

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "${DEFAULT_DIR}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${COMPANY_NAME} ${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY_NAME}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

Var NoStart
Var AutostartBox
Var CreatedInstDir
Var MessageShown

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start the control panel now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartPanel
!insertmacro MUI_PAGE_DIRECTORY
; The start at sign-in, as a plain check box (the components page draws its boxes from a
; picture of NSIS's).
Page custom OptionsPage OptionsPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Shows MESSAGE (not in a silent run), marks the run as failed and ends it.
!macro Fail MESSAGE
    MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
    StrCpy $MessageShown 1
    SetErrorLevel 2
    Abort
!macroend

!macro TakeSetupMutex
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r1 ?e'
    Pop $0
    ${If} $0 = 183 ; ERROR_ALREADY_EXISTS
        MessageBox MB_OK|MB_ICONEXCLAMATION "Another installer or uninstaller of ${PRODUCT_NAME} is running. Let it finish, then try again." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
!macroend

; Makes the running panels quit as "Quit Control Panel" does; ARGUMENTS narrow them down.
!macro ClosePanels ARGUMENTS
    InitPluginsDir
    File "/oname=$PLUGINSDIR\vesk-close-panel.exe" "${HELPER}"
    DetailPrint "Asking a running ${PRODUCT_NAME} to quit"
    nsExec::ExecToStack '"$PLUGINSDIR\vesk-close-panel.exe" ${ARGUMENTS} ${CLOSE_TIMEOUT_MS}'
    Pop $0
    Pop $1
    DetailPrint "$1"
!macroend

; The start at sign-in, if it is ours: a value left by an install in another folder stays.
!macro RemoveOwnRunValue
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 == '"$INSTDIR\${EXE}" --quiet'
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
!macroend

; The folder /D= asked for, as given (it ends the command line), in $R9; "" without one.
Function RequestedInstDir
    System::Call 'kernel32::GetCommandLineW() t .r0'
    StrLen $1 $0
    StrCpy $2 0
    StrCpy $R9 ""
    ${DoWhile} $2 < $1
        StrCpy $3 $0 4 $2
        ${If} $3 S== " /D="
            IntOp $2 $2 + 4
            StrCpy $R9 $0 "" $2
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    ; Trailing separators are not part of the name.
    ${DoWhile} $R9 != ""
        StrCpy $3 $R9 1 -1
        ${If} $3 != "\"
        ${AndIf} $3 != " "
            ${Break}
        ${EndIf}
        StrCpy $R9 $R9 -1
    ${Loop}
FunctionEnd

Function StartPanel
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXE}"'
FunctionEnd

Section "-Program"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $CreatedInstDir 1
    ${EndIf}
    ClearErrors
    CreateDirectory "$INSTDIR"
    FileOpen $0 "$INSTDIR\~${PRODUCT_NAME} (write test)" w
    ${If} ${Errors}
        !insertmacro Fail "The folder $INSTDIR cannot be written to. Choose a folder of your own, for example the one the installer suggests."
    ${EndIf}
    FileClose $0
    Delete "$INSTDIR\~${PRODUCT_NAME} (write test)"

    ; Everything is unpacked before anything of an earlier install is touched.
    RMDir /r "${STAGING}"
    SetOutPath "${STAGING}"
    File /r "${STAGE}\*.*"
    ClearErrors
    WriteUninstaller "${STAGING}\${UNINSTALLER}"
    ${If} ${Errors}
        !insertmacro Fail "The uninstaller could not be written to $INSTDIR. Is the disk full? Nothing was changed."
    ${EndIf}

    !insertmacro ClosePanels ""
    ${If} $0 != 0
        !insertmacro Fail "${PRODUCT_NAME} is running and did not quit within ${CLOSE_TIMEOUT_MS} ms. Quit it from its tray menu (Quit Control Panel), then run the installer again. Nothing was changed."
    ${EndIf}

    SetOutPath "$INSTDIR"
    ClearErrors
    !insertmacro MoveInStagedFiles "${STAGING}" "$INSTDIR"
    Delete "$INSTDIR\${UNINSTALLER}"
    Rename "${STAGING}\${UNINSTALLER}" "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        !insertmacro Fail "Some files in $INSTDIR could not be replaced; another program may be using them. Run the installer again."
    ${EndIf}
    RMDir /r "${STAGING}"

    CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start the control panel when I sign in to Windows" SecAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}" --quiet'
SectionEnd

Section "-Autostart off"
    ${IfNot} ${SectionIsSelected} ${SecAutostart}
        !insertmacro RemoveOwnRunValue
    ${EndIf}
SectionEnd

; After the sections, whose numbers they need.
Function OptionsPage
    !insertmacro MUI_HEADER_TEXT "Start at sign-in" "Choose whether ${PRODUCT_NAME} starts with Windows."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateCheckbox} 0 0 100% 12u "Start the control panel when I sign in to Windows"
    Pop $AutostartBox
    ${If} ${SectionIsSelected} ${SecAutostart}
        ${NSD_Check} $AutostartBox
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function OptionsPageLeave
    ${NSD_GetState} $AutostartBox $0
    ${If} $0 == ${BST_CHECKED}
        SectionSetFlags ${SecAutostart} ${SF_SELECTED}
    ${Else}
        SectionSetFlags ${SecAutostart} 0
    ${EndIf}
FunctionEnd

Function .onInit
    !insertmacro TakeSetupMutex
    ; NSIS replaces a /D= folder it cannot use with the default one, without a word.
    Call RequestedInstDir
    ${If} $R9 != ""
    ${AndIf} $R9 != $INSTDIR
        MessageBox MB_OK|MB_ICONSTOP "The folder $R9 cannot be used. Choose a folder of your own, for example the one the installer suggests." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART=" $R1
    ${IfNot} ${Errors}
        ${If} $R1 == "0"
            SectionSetFlags ${SecAutostart} 0
        ${ElseIf} $R1 != "1"
            MessageBox MB_OK|MB_ICONSTOP "Unknown value of /AUTOSTART=: $R1 (0 or 1)." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/NOSTART" $R1
    ${IfNot} ${Errors}
        StrCpy $NoStart 1
    ${EndIf}
FunctionEnd

Function .onInstSuccess
    ${If} ${Silent}
    ${AndIf} $NoStart != 1
        SetOutPath "$INSTDIR"
        Exec '"$INSTDIR\${EXE}" --quiet'
    ${EndIf}
FunctionEnd

; A failed install takes back what it unpacked; an earlier install stays as it was.
Function .onInstFailed
    SetOutPath "$TEMP"
    RMDir /r "${STAGING}"
    ${If} $CreatedInstDir == 1
        RMDir "$INSTDIR"
        ${If} "$INSTDIR" == "${DEFAULT_DIR}"
            RMDir "$INSTDIR\.."
            RMDir "$INSTDIR\..\.."
        ${EndIf}
    ${EndIf}
    ${If} $MessageShown != 1
        MessageBox MB_OK|MB_ICONSTOP "The installation did not finish: a file could not be written to $INSTDIR (is the disk full?). Nothing was changed." /SD IDOK
    ${EndIf}
    SetErrorLevel 2
FunctionEnd

Function un.onInit
    !insertmacro TakeSetupMutex
FunctionEnd

Section "Uninstall"
    !insertmacro ClosePanels '--folder "$INSTDIR"'
    ${If} $0 != 0
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} is running and did not quit within ${CLOSE_TIMEOUT_MS} ms. Quit it from its tray menu (Quit Control Panel), then uninstall again. Nothing was removed." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}

    ; Exactly what the installer wrote; the log folder under %APPDATA% is the user's.
    Delete "${SHORTCUT}"
    !insertmacro RemoveOwnRunValue
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == "$INSTDIR"
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
    SetOutPath "$TEMP"
    !insertmacro RemoveInstalledFiles "$INSTDIR"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    ${If} "$INSTDIR" == "${DEFAULT_DIR}"
        RMDir "$INSTDIR\.."
        RMDir "$INSTDIR\..\.."
    ${EndIf}
SectionEnd
