; The per-user installer of Kelvor Manager: no administrator rights, the program under the
; user's own programs folder, a Start-menu shortcut, an uninstaller and its entry under HKCU.
;
; Update mode, as the program's updater starts it:
;   /P        passive: only the progress is shown, nothing is asked
;   /UPDATE   install over the present copy, once the running program has ended
;   /R        start the program again when done
;   /ARGS hex:<hex of the UTF-8 of the program's command line>
;             the program's arguments, decoded and handed to it unchanged. NSIS reads /S,
;             /NCRC and /D= anywhere in its command line before this script runs; hex holds
;             none. Programs before this form passed the arguments as they were after /ARGS:
;             they are still taken, and in update mode neither a /D= nor a /S among them
;             counts (/NCRC never does).
; /S (silent) is the installer's own.
;
; makensis -DVERSION=0.3.0 -DEXE=<path of the program> -DOUTFILE=<setup.exe> [-DICON=<.ico>]
;          [-DUNINSTALL_FINALIZE=<command>] installer.nsi

!ifndef VERSION | EXE | OUTFILE
  !error "VERSION, EXE and OUTFILE are required"
!endif

; A release signs the uninstaller here, as makensis writes it and before it is packed (%1 is its
; path): WriteUninstaller can only write what was packed. A failed signing fails the build.
!ifdef UNINSTALL_FINALIZE
  !uninstfinalize '${UNINSTALL_FINALIZE}' = 0
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A /NCRC in the line is not obeyed: it may have come from the program's arguments.
CRCCheck force

!define PRODUCT "Kelvor Manager"
!define IDENTIFIER "zare.didozazod.ozivude"
!define PROGRAM "kelvor-manager.exe"
!define PUBLISHER "zodidazud"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the present copy is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${StrStr}

Var Passive
Var Update
Var Restart
Var AppArgs

Page directory SkipWhenQuiet
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Decodes $R0, the hex of UTF-8 text, into $R1; sets the error flag, with $R1 empty, when $R0
; is anything else (odd length, not hex, not UTF-8, a NUL).
Function DecodeHexUtf8
  StrCpy $R1 ""
  StrLen $R2 $R0
  IntOp $R3 $R2 % 2
  IntCmp $R3 0 +2
    Goto bad
  StrCpy $R3 0  ; read position
  StrCpy $R5 0  ; continuation bytes still due
  ${DoWhile} $R3 < $R2
    StrCpy $R6 $R0 2 $R3
    IntOp $R3 $R3 + 2
    IntOp $R7 0x$R6 + 0
    ; Anything but two hex digits reads as another number; the compare ignores case.
    IntFmt $R9 "%02x" $R7
    StrCmp $R9 $R6 +2
      Goto bad
    ${If} $R5 > 0
      IntOp $R9 $R7 & 0xC0
      IntCmp $R9 0x80 +2
        Goto bad
      IntOp $R4 $R4 << 6
      IntOp $R9 $R7 & 0x3F
      IntOp $R4 $R4 | $R9
      IntOp $R5 $R5 - 1
      ${If} $R5 = 0
        ; Overlong forms, surrogates and what lies beyond U+10FFFF are not text.
        IntCmp $R4 $R8 0 bad
        IntCmp $R4 0x10FFFF 0 0 bad
        ${If} $R4 >= 0xD800
        ${AndIf} $R4 <= 0xDFFF
          Goto bad
        ${EndIf}
        ${If} $R4 >= 0x10000
          IntOp $R4 $R4 - 0x10000
          IntOp $R9 $R4 >> 10
          IntOp $R9 $R9 + 0xD800
          IntFmt $R9 "%c" $R9
          StrCpy $R1 "$R1$R9"
          IntOp $R4 $R4 & 0x3FF
          IntOp $R4 $R4 + 0xDC00
        ${EndIf}
        IntFmt $R9 "%c" $R4
        StrCpy $R1 "$R1$R9"
      ${EndIf}
    ${ElseIf} $R7 = 0
      Goto bad
    ${ElseIf} $R7 < 0x80
      IntFmt $R9 "%c" $R7
      StrCpy $R1 "$R1$R9"
    ${ElseIf} $R7 < 0xC0
      Goto bad
    ${ElseIf} $R7 < 0xE0
      IntOp $R4 $R7 & 0x1F
      StrCpy $R5 1
      StrCpy $R8 0x80
    ${ElseIf} $R7 < 0xF0
      IntOp $R4 $R7 & 0x0F
      StrCpy $R5 2
      StrCpy $R8 0x800
    ${ElseIf} $R7 < 0xF8
      IntOp $R4 $R7 & 0x07
      StrCpy $R5 3
      StrCpy $R8 0x10000
    ${Else}
      Goto bad
    ${EndIf}
  ${Loop}
  IntCmp $R5 0 +2
    Goto bad
  ClearErrors
  Return
  bad:
    StrCpy $R1 ""
    SetErrors
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ; The options are the text before /ARGS; the program's arguments, the text after it.
  StrCpy $AppArgs ""
  ${StrStr} $1 $0 "/ARGS"
  ${If} $1 != ""
    StrLen $2 $1
    StrLen $3 $0
    IntOp $3 $3 - $2
    StrCpy $0 $0 $3
    StrCpy $AppArgs $1 "" 5
    ; The encoded form; anything else is the form of programs before it, taken as it is.
    StrCpy $2 $AppArgs 5
    ${If} $2 == " hex:"
      StrCpy $R0 $AppArgs "" 5
      Call DecodeHexUtf8
      ; A damaged line starts the program without arguments rather than with a part of them.
      StrCpy $AppArgs ""
      ${If} $R1 != ""
        StrCpy $AppArgs " $R1"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  ClearErrors
  ${GetOptions} $0 "/P" $2
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $2
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $2
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ; What follows guards against switches that NSIS read out of an older program's arguments.
  ${If} $Update == 1
    ; An update goes where the present copy is, whatever a /D= said.
    ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $2 == ""
      StrCpy $2 "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
    StrCpy $INSTDIR $2
    ; Silent only when /S stands among the options.
    ${If} ${Silent}
      ClearErrors
      ${GetOptions} $0 "/S" $2
      ${If} ${Errors}
        SetSilent normal
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipWhenQuiet
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Whether the program's file can be replaced or removed, which it cannot while the program runs:
; $R2 is 1 when it can (or when there is none), 0 when not.
!macro ProgramFileFree UN
Function ${UN}ProgramFileFree
  StrCpy $R2 1
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $R3 "$INSTDIR\${PROGRAM}" a
    ${If} ${Errors}
      StrCpy $R2 0
    ${Else}
      FileClose $R3
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ProgramFileFree ""
!insertmacro ProgramFileFree "un."

; The updater ends the program as soon as this installer runs; wait (at most 10 s) until its
; single-instance mutex is gone and its file can be replaced.
Function WaitForTheProgram
  StrCpy $R0 0
  ${DoWhile} $R0 < 40
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${IDENTIFIER}-sim") p .R1'
    ${If} $R1 == 0
      Call ProgramFileFree
      ${If} $R2 == 1
        Return
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p R1)'
    ${EndIf}
    Sleep 250
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ${If} $Update == 1
    Call WaitForTheProgram
  ${EndIf}
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM}"$AppArgs'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ; A running program's file cannot be deleted: rather than leave the program half removed, with
  ; its entry gone, ask for it to be closed first.
  Call un.ProgramFileFree
  ${If} $R2 == 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} is open. Close it, then uninstall it again." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

; The staff member's own data stays: window state, the web view's profile and the remembered
; devices in the Credential Manager outlive the program, as they outlive an update.
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM}"
  ; This runs from a copy in the temporary folder, started by uninstall.exe, which ends on its
  ; own time; until it has ended its file cannot be deleted. Tried again for at most 10 s.
  StrCpy $R0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $R0 $R0 + 1
  ${LoopWhile} $R0 < 40
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
