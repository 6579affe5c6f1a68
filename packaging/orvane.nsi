; The client's NSIS setup program, made by makensis (packaging/windows.cmake), which defines
; VERSION, IDENTIFIER, PRODUCT, POLICY_KEY (the update policy's key), PROGRAM (the orvane.exe built
; for this package), ICON and OUTFILE, LOADER (the Edge web view's WebView2Loader.dll) and
; BOOTSTRAPPER with BOOTSTRAPPER_NAME (Microsoft's Evergreen WebView2 bootstrapper or its standalone
; runtime installer, and the name it is run under) when they were given.
;
; Installs for the current user, without elevation, into the user's programs folder, with a Start
; menu entry and an uninstaller. Refuses Windows older than 10 version 1703. Where no WebView2
; Runtime is installed it runs the bundled bootstrapper (asking first unless silent or passive), or
; without one offers Microsoft's download (interactively only). Its switches, as the client's
; updater gives them:
;   /S        silent (NSIS's own)          /P  passive: no questions, closes when done
;   /R        starts the client when done  /UPDATE  an update of the installed client
;   /ARGS ... everything after it is passed to the client that /R starts
;   /DISABLE_UPDATES  writes the user's update policy (UpdatesDisabled under POLICY_KEY in HKCU),
;             which the uninstaller removes again; nothing is installed when it cannot be written
; Uninstalling removes the user's web-view data and keeps the login (roaming).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; The files' own times would make each build's setup program differ; installed, they take the
; time of the install.
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"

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
; Where the Evergreen WebView2 Runtime leaves its version ("pv"), as Microsoft documents it: under
; SOFTWARE\WOW6432Node in HKLM when installed for the machine, under Software in HKCU for the user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_MISSING "未检测到 Microsoft Edge WebView2 运行时，${PRODUCT} 需要它才能显示界面。"
!define WEBVIEW2_MISSING_EN "The Microsoft Edge WebView2 Runtime is not installed. ${PRODUCT} needs it to show its window."

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var StartWhenDone
Var ClientArgs
Var Quiet
Var DisableUpdates

; Refuses an older Windows than the program needs (it would fail to load there), then splits the
; command line at /ARGS: the switches before it are the installer's, the rest is the client's,
; passed on as it was written.
Function .onInit
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} 15063
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} 需要 Windows 10 版本 1703 或更高版本。$\r$\n${PRODUCT} needs Windows 10 version 1703 or later." /SD IDOK
    SetErrorLevel 1150 ; ERROR_OLD_WIN_VERSION
    Quit
  ${EndIf}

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
  StrCpy $Quiet 0
  ${GetOptions} "$1 " "/P " $4
  ${IfNot} ${Errors}
    SetAutoClose true
    StrCpy $Quiet 1
  ${EndIf}
  ${If} ${Silent}
    StrCpy $Quiet 1
  ${EndIf}

  ; Written before anything is installed, so that a deployment that asked for it never leaves a
  ; client that updates itself.
  StrCpy $DisableUpdates 0
  ClearErrors
  ${GetOptions} "$1 " "/DISABLE_UPDATES " $4
  ${IfNot} ${Errors}
    StrCpy $DisableUpdates 1
    ClearErrors
    WriteRegDWORD HKCU "${POLICY_KEY}" "UpdatesDisabled" 1
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONSTOP "无法写入更新策略 HKCU\${POLICY_KEY}。$\r$\nThe update policy HKCU\${POLICY_KEY} could not be written." /SD IDOK
      SetErrorLevel 5 ; ERROR_ACCESS_DENIED
      Quit
    ${EndIf}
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

; Asks nothing when silent or passive: an update must not stop on a question. A bundled bootstrapper
; still runs then, itself silently: the operator bundled it so that the runtime gets installed.
Function OfferWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
!ifdef BOOTSTRAPPER
  ${If} $Quiet == 0
    MessageBox MB_YESNO|MB_ICONQUESTION "${WEBVIEW2_MISSING}现在安装吗？$\r$\n${WEBVIEW2_MISSING_EN} Install it now?" IDYES install
    Return
  ${EndIf}
install:
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${BOOTSTRAPPER_NAME}" "${BOOTSTRAPPER}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\${BOOTSTRAPPER_NAME}" /silent /install' $0
  ${If} ${Errors}
    StrCpy $0 "?"
  ${EndIf}
  ${If} $0 != 0
  ${AndIf} $Quiet == 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "Microsoft Edge WebView2 运行时未能安装（$0）。$\r$\nThe Microsoft Edge WebView2 Runtime could not be installed ($0)."
  ${EndIf}
!else
  ${If} $Quiet == 0
    MessageBox MB_YESNO|MB_ICONQUESTION "${WEBVIEW2_MISSING}现在打开下载页面吗？$\r$\n${WEBVIEW2_MISSING_EN} Open the download page now?" IDNO +2
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  ${EndIf}
!endif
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
  ; The uninstaller removes only a policy this program wrote, never one the administrator set.
  ${If} $DisableUpdates == 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "WroteUpdatePolicy" 1
  ${EndIf}

  Call OfferWebView2
  ${If} $StartWhenDone == 1
    Exec '"$INSTDIR\orvane.exe" $ClientArgs'
  ${EndIf}
SectionEnd

; The login in the user's roaming application-data folder stays: a new install finds it. The web
; view's data in the local one goes, and that folder with it when nothing else is left there.
Section "Uninstall"
  Delete "$INSTDIR\orvane.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}\WebView2"
  RMDir "$LOCALAPPDATA\${IDENTIFIER}"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "WroteUpdatePolicy"
  ${If} $0 == 1
    DeleteRegValue HKCU "${POLICY_KEY}" "UpdatesDisabled"
    DeleteRegKey /ifempty HKCU "${POLICY_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
