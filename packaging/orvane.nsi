; The client's NSIS setup program, made by makensis (packaging/windows.cmake), which defines
; VERSION, IDENTIFIER, PRODUCT, PROGRAM (the orvane.exe built for this package), ICON and OUTFILE,
; and LOADER (the Edge web view's WebView2Loader.dll) when it was given.
;
; Installs for the current user, without elevation, into the user's programs folder, with a Start
; menu entry and an uninstaller. Its switches, as the client's updater gives them:
;   /S        silent (NSIS's own)          /P  passive: no questions, closes when done
;   /R        starts the client when done  /UPDATE  an update of the installed client
;   /ARGS ... everything after it is passed to the client that /R starts

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var StartWhenDone
Var ClientArgs

; Splits the command line at /ARGS: the switches before it are the installer's, the rest is the
; client's, passed on as it was written.
Function .onInit
  ${GetParameters} $0
  StrCpy $1 $0
  StrCpy $ClientArgs ""
  StrLen $2 $0
  StrCpy $3 0
  ${DoWhile} $3 < $2
    StrCpy $4 $0 5 $3
    ${If} $4 == "/ARGS"
      StrCpy $1 $0 $3
      IntOp $3 $3 + 6
      StrCpy $ClientArgs $0 "" $3
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}

  StrCpy $StartWhenDone 0
  ClearErrors
  ${GetOptions} "$1 " "/R " $4
  ${IfNot} ${Errors}
    StrCpy $StartWhenDone 1
  ${EndIf}
  ClearErrors
  ${GetOptions} "$1 " "/P " $4
  ${IfNot} ${Errors}
    SetAutoClose true
  ${EndIf}
FunctionEnd

; The client that is being updated ends as soon as it has started this program; its file can be
; replaced once it has gone. Waits up to ten seconds.
Function WaitForTheClient
  StrCpy $5 0
  ${DoWhile} $5 < 50
    ${IfNot} ${FileExists} "$INSTDIR\orvane.exe"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $6 "$INSTDIR\orvane.exe" a
    ${IfNot} ${Errors}
      FileClose $6
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $5 $5 + 1
  ${Loop}
FunctionEnd

Section "${PRODUCT}"
  Call WaitForTheClient
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=orvane.exe" "${PROGRAM}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvane.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ${If} $StartWhenDone == 1
    Exec '"$INSTDIR\orvane.exe" $ClientArgs'
  ${EndIf}
SectionEnd

; The login in the user's application-data folder stays: a new install finds it.
Section "Uninstall"
  Delete "$INSTDIR\orvane.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
