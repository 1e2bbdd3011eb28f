; The Windows setup program of Perlo: a per-user installation (no elevation)
; of Perlo.exe and the files that sit beside it, with a Start-menu shortcut
; that carries the application identifier (toasts are shown under it) and an
; uninstaller.
;
; Switches, as the update routine passes them:
;   /P       passive: the progress only, no questions
;   /UPDATE  replace the installed copy in place; the saved workspace, the log
;            and the start-at-login registration stay as they are, and the
;            shortcut is left as the user keeps it
;   /R       start the program again when done
;   /ARGS W  start the program with the command line that the word W encodes:
;            each UTF-16 unit outside A-Z a-z 0-9 - _ . is "%" and four hex
;            digits, so W holds no blank, quote, slash or "=" that this
;            program's own parser could take for a switch such as /D=
; /S (silent) and /D=folder (the folder, last) are the setup program's own.
;
; Defined on the makensis command line (see kur.cmake):
;   PERLO_VERSION, PERLO_IDENTIFIER, PERLO_DESCRIPTION, PERLO_FILES (the .nsh
;   made from the staging folder), PERLO_ICON, PERLO_OUTFILE

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef PERLO_VERSION | PERLO_IDENTIFIER | PERLO_FILES | PERLO_OUTFILE | PERLO_ICON | PERLO_DESCRIPTION
  !error "PERLO_VERSION, PERLO_IDENTIFIER, PERLO_DESCRIPTION, PERLO_FILES, PERLO_ICON and PERLO_OUTFILE must be defined"
!endif
!include "${PERLO_FILES}"

!define PRODUCT "Perlo"
!define EXE "Perlo.exe"
!define UNINSTALLER "Perlo-kaldir.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PERLO_IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define MUTEX "${PERLO_IDENTIFIER}-sim"
; How long a passive or silent run waits for the running copy to end.
!ifndef WAIT_MS
  !define WAIT_MS 60000
!endif
!define WAIT_STEP_MS 200
; How long a run that may ask waits before it asks.
!define ASK_AFTER_MS 3000

Name "${PRODUCT}"
OutFile "${PERLO_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${PERLO_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${PERLO_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${PERLO_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${PERLO_VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "Tasmiro"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} kurulumu"
VIAddVersionKey /LANG=0 "LegalCopyright" "Tasmiro"

Var Passive    ; 1: /P
Var Update     ; 1: /UPDATE
Var Restart    ; 1: /R, or the finish page's start box
Var LaunchArgs ; the command line that /ARGS gave, decoded

!define MUI_ICON "${PERLO_ICON}"
!define MUI_UNICON "${PERLO_ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassiveOrUpdate
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT} uygulamasını başlat"
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromFinishPage
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Turkish"

; ---------------------------------------------------------------------------
; The command line: words separated by blanks; /ARGS takes the word after it
; and decodes it, so that the program gets its arguments with their quoting
; unchanged.

Function ReadSwitches
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  StrCpy $LaunchArgs ""
  StrCpy $4 0 ; 1: the word before was /ARGS
  ${GetParameters} $0
  next_word:
    StrCpy $1 $0 1
    ${If} $1 == " "
      StrCpy $0 $0 "" 1
      Goto next_word
    ${EndIf}
    ${If} $0 == ""
      Return
    ${EndIf}
    StrCpy $2 0
    word_end:
      StrCpy $1 $0 1 $2
      ${If} $1 != " "
      ${AndIf} $1 != ""
        IntOp $2 $2 + 1
        Goto word_end
      ${EndIf}
    StrCpy $3 $0 $2
    StrCpy $0 $0 "" $2
    ; The word after /ARGS, unless it is a switch (the program had no
    ; arguments): an encoded word holds no "/".
    StrCpy $1 $3 1
    ${If} $4 == 1
    ${AndIf} $1 != "/"
      Call DecodeLaunchArgs
    ${ElseIf} $3 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $3 == "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $3 == "/R"
      StrCpy $Restart 1
    ${ElseIf} $3 == "/ARGS"
      StrCpy $4 1
      Goto next_word
    ${EndIf}
    StrCpy $4 0
    Goto next_word
FunctionEnd

; $3: the word after /ARGS; sets $LaunchArgs to the text it encodes ("%" and
; four hex digits are one UTF-16 unit, any other character itself).
Function DecodeLaunchArgs
  Push $4
  Push $5
  Push $6
  StrCpy $LaunchArgs ""
  StrCpy $4 0
  next_unit:
    StrCpy $5 $3 1 $4
    ${If} $5 == ""
      Goto decoded
    ${EndIf}
    IntOp $4 $4 + 1
    ${If} $5 == "%"
      StrCpy $6 $3 4 $4
      IntOp $4 $4 + 4
      IntOp $6 0x$6 + 0
      IntFmt $5 "%c" $6
    ${EndIf}
    StrCpy $LaunchArgs "$LaunchArgs$5"
    Goto next_unit
  decoded:
  Pop $6
  Pop $5
  Pop $4
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassiveOrUpdate
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Function StartFromFinishPage
  StrCpy $Restart 1
FunctionEnd

; ---------------------------------------------------------------------------
; Waiting for the running copy: while the single-instance mutex exists the
; program runs; once it is gone the program file must also be free to write
; (the process may still be ending). A run that may not ask waits up to
; WAIT_MS and then gives up without touching the files; one that may ask waits
; a moment (ASK_AFTER_MS) and then lets the user close the program and try again. $0 is 1 on return when the copy
; has ended, 0 when waiting was given up.

!macro WAIT_FOR_RUNNING_COPY un
Function ${un}WaitForRunningCopy
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $3 0
  StrCpy $4 ${ASK_AFTER_MS}
  ${If} $Passive == 1
  ${OrIf} ${Silent}
    StrCpy $4 ${WAIT_MS}
  ${EndIf}
  check_again:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX}") p .r1'
    ${If} $1 P<> 0
      ; Wakes at once when the owner releases it or ends.
      System::Call 'kernel32::WaitForSingleObject(p r1, i ${WAIT_STEP_MS}) i .r2'
      ${If} $2 = 0
      ${OrIf} $2 = 0x80
        System::Call 'kernel32::ReleaseMutex(p r1)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r1)'
      Goto busy
    ${EndIf}
    IfFileExists "$INSTDIR\${EXE}" 0 ended
    ClearErrors
    FileOpen $1 "$INSTDIR\${EXE}" a
    IfErrors 0 +3
      Sleep ${WAIT_STEP_MS}
      Goto busy
    FileClose $1
    Goto ended
  busy:
    IntOp $3 $3 + ${WAIT_STEP_MS}
    ${If} $3 < $4
      Goto check_again
    ${EndIf}
    ${If} $Passive == 1
    ${OrIf} ${Silent}
      DetailPrint "${PRODUCT} kapanmadı; dosyalar değiştirilmedi."
      StrCpy $0 0
      Goto done
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} çalışıyor. Kapatıp Yeniden Dene'ye basın." IDRETRY 0 IDCANCEL +3
      StrCpy $3 0
      Goto check_again
    StrCpy $0 0
    Goto done
  ended:
    StrCpy $0 1
  done:
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RUNNING_COPY ""
!insertmacro WAIT_FOR_RUNNING_COPY "un."

; ---------------------------------------------------------------------------
; The shortcut's application identifier (System.AppUserModel.ID), written
; through the shell link's property store. $0: the shortcut's path.

Function SetShortcutAppId
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $9
  StrCpy $1 0
  StrCpy $2 0
  StrCpy $3 0
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r9'
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  ; IPersistFile::Load(path, STGM_READWRITE)
  System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r9'
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  System::Call '$2->5(w r0, i 2) i .r9'
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  ; IPropertyStore::SetValue(PKEY_AppUserModel_ID, VT_LPWSTR), Commit
  System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r9'
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
  System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${PERLO_IDENTIFIER}", p 0) p .r5'
  System::Call '$3->6(p r4, p r5) i .r9'
  System::Free $4
  System::Free $5
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  System::Call '$3->7() i .r9'
  ${If} $9 <> 0
    Goto failed
  ${EndIf}
  ; IPersistFile::Save(path, TRUE)
  System::Call '$2->6(w r0, i 1) i .r9'
  ${If} $9 = 0
    Goto release
  ${EndIf}
  failed:
    DetailPrint "Kısayolun uygulama kimliği yazılamadı ($9)."
  release:
  ${If} $3 P<> 0
    System::Call '$3->2()'
  ${EndIf}
  ${If} $2 P<> 0
    System::Call '$2->2()'
  ${EndIf}
  ${If} $1 P<> 0
    System::Call '$1->2()'
  ${EndIf}
  Pop $9
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; ---------------------------------------------------------------------------

Function .onInit
  Call ReadSwitches
  ; The installed copy's folder, unless /D= chose one.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
    StrCpy $INSTDIR $0
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  Call WaitForRunningCopy
  ${If} $0 != 1
    ; Exit code 3: nothing was changed. A run that may not ask ends at once.
    SetErrorLevel 3
    ${If} $Passive == 1
    ${OrIf} ${Silent}
      Quit
    ${EndIf}
    Abort "${PRODUCT} kapanmadı."
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro PERLO_INSTALL_FILES
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${PERLO_VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Tasmiro"
  WriteRegStr HKCU "${UNINST_KEY}" "Comments" "${PERLO_DESCRIPTION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1

  ${If} $Update != 1
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk"
    Call SetShortcutAppId
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${EXE}" $LaunchArgs'
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------

Function un.onInit
  StrCpy $Passive 0
FunctionEnd

Section "Uninstall"
  Call un.WaitForRunningCopy
  ${If} $0 != 1
    SetErrorLevel 3
    ${If} ${Silent}
      Quit
    ${EndIf}
    Abort "${PRODUCT} kapanmadı."
  ${EndIf}
  !insertmacro PERLO_REMOVE_FILES
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The start-at-login registration goes only when it starts the copy being
  ; removed ("<folder>\Perlo.exe" in quotes, then a blank or nothing); one that
  ; another copy wrote stays, with its approval.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  StrCpy $1 '"$INSTDIR\${EXE}"'
  StrLen $2 $1
  StrCpy $3 $0 $2
  StrCpy $4 $0 1 $2
  ${If} $3 == $1
  ${AndIf} $4 == " "
  ${OrIf} $0 == $1
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
