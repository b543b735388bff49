; The Nimbo installer and uninstaller (Debian's makensis, NSIS 3.08).
;
; makensis -DVERSION=1.0.0.0 -DBIN_DIR=<folder with the three programs>
;          -DOUT_FILE=<installer> [-DICON=<nimbo.ico>] [-DSIGN_COMMAND=<cmd>] nimbo.nsi
;
; SIGN_COMMAND, when given, is run on the finished uninstaller and installer
; with the file as its one argument; it signs the file in place.
;
; Per machine, 64-bit, into %ProgramFiles%\Nimbo. Silent: /S and /D=folder
; for the installer, /S for uninstall.exe.

Unicode true
Target amd64-unicode
; The three programs are one file under three names: a solid archive stores it once.
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BIN_DIR
  !error "BIN_DIR is not defined"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "nimbo-setup-${VERSION}.exe"
!endif

!define PRODUCT "Nimbo"
!define PUBLISHER "Nimbo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Nimbo"
; The Evergreen WebView2 runtime's per-machine entry (its "pv" value is the
; installed version) and Microsoft's page to get it.
!define WEBVIEW2_CLIENT_KEY "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; What the program's teardown answers (src/shell/teardown.h).
!define TEARDOWN_COPY_RUNNING 2

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include FileFunc.nsh
!include WinMessages.nsh

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} 설치"
UninstallCaption "${PRODUCT} 제거"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1042 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1042 "FileDescription" "${PRODUCT} 설치 프로그램"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "${PUBLISHER}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\nimbo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Nimbo 실행"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif

; Opens FILE for writing and closes it again, when it exists: a file the
; system still holds fails, and sets the error flag.
!macro TRY_OPEN_FOR_WRITING FILE
  ${If} ${FileExists} "${FILE}"
    FileOpen $0 "${FILE}" a
    ${If} $0 != ""
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

; Asks every running copy (all three product names share the window class
; "TfNimbo") to close, as its close box would: its own close takes the sound
; boost out. It waits for each copy's single-instance mutex ("nimbo msedge
; <name>") to go, then for the program files to be free. A copy that is
; still there after 30 seconds is ended.
!macro CLOSE_RUNNING_COPIES un
Function ${un}AnyCopyRunning
  Push $1
  Push $2
  StrCpy $0 0
  ${ForEach} $2 1 3 + 1
    ${Select} $2
      ${Case} 1
        StrCpy $1 "nimbo msedge nimbo"
      ${Case} 2
        StrCpy $1 "nimbo msedge mivex_soundboost"
      ${Case} 3
        StrCpy $1 "nimbo msedge mivexgames"
    ${EndSelect}
    ; OpenMutexW(SYNCHRONIZE, FALSE, name)
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w r1) p .r1'
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
      StrCpy $0 1
    ${EndIf}
  ${Next}
  Pop $2
  Pop $1
FunctionEnd

Function ${un}CloseRunningCopies
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    FindWindow $0 "TfNimbo"
    ${If} $0 <> 0
      ${If} $1 = 0
        DetailPrint "실행 중인 Nimbo를 닫는 중..."
      ${EndIf}
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=30000
    ${EndIf}
    Call ${un}AnyCopyRunning
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
    ${If} $1 >= 60
      DetailPrint "응답하지 않는 Nimbo를 종료합니다."
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nimbo.exe /IM mivex_soundboost.exe /IM mivexgames.exe'
      Pop $0
      Sleep 2000
      ${Break}
    ${EndIf}
  ${Loop}
  ; A copy lets go of its single-instance lock before its process is gone,
  ; and Windows keeps a running program's file locked: wait (up to 30 s)
  ; until each program file can be opened for writing before replacing or
  ; removing it.
  StrCpy $1 0
  ${Do}
    ; The error flag stays set once any of them cannot be opened.
    ClearErrors
    !insertmacro TRY_OPEN_FOR_WRITING "$INSTDIR\nimbo.exe"
    !insertmacro TRY_OPEN_FOR_WRITING "$INSTDIR\mivex_soundboost.exe"
    !insertmacro TRY_OPEN_FOR_WRITING "$INSTDIR\mivexgames.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
    ${If} $1 >= 60
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPIES ""
!insertmacro CLOSE_RUNNING_COPIES "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; An installed copy: a newer or equal installer upgrades it in place, an
  ; older one refuses (exit code 2 when silent).
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 = 2
      MessageBox MB_OK|MB_ICONSTOP "이 컴퓨터에는 더 새로운 Nimbo($0)가 이미 설치되어 있습니다.$\r$\n이 설치 프로그램(${VERSION})으로는 설치할 수 없습니다." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $2 != ""
      StrCpy $INSTDIR $2
    ${EndIf}
  ${EndIf}

  ; Without the browser runtime the launcher's window stays empty.
  ReadRegStr $0 HKLM "${WEBVIEW2_CLIENT_KEY}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "Nimbo 화면을 보여 주려면 Microsoft Edge WebView2 런타임이 필요한데, 이 컴퓨터에는 설치되어 있지 않습니다.$\r$\n설치하지 않으면 Nimbo 창이 비어 있게 됩니다.$\r$\n$\r$\nMicrosoft의 WebView2 런타임 다운로드 페이지를 지금 여시겠습니까?$\r$\n(Nimbo 설치는 계속됩니다.)" /SD IDNO IDNO webview2_done
    ; Explorer hands the address to the desktop's own shell, so the browser
    ; starts with the user's rights, not this installer's.
    Exec '"$WINDIR\explorer.exe" "${WEBVIEW2_DOWNLOAD_PAGE}"'
    webview2_done:
  ${EndIf}
FunctionEnd

Section "Nimbo" SecMain
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  Call CloseRunningCopies

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${BIN_DIR}\nimbo.exe"
  File "${BIN_DIR}\mivex_soundboost.exe"
  File "${BIN_DIR}\mivexgames.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nimbo.exe" "" "$INSTDIR\nimbo.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nimbo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The program's own teardown takes the sound boost out of the system (the
; engine off every device, the render-device backup of a run that never
; closed imported, the engine's classes and key removed, the audio service
; restarted) and removes eq_data, what it unpacked and the links it made.
Function un.RunTeardown
  ${If} ${FileExists} "$INSTDIR\nimbo.exe"
    ExecWait '"$INSTDIR\nimbo.exe" --uninstall-teardown' $0
    ${If} $0 = ${TEARDOWN_COPY_RUNNING}
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nimbo.exe /IM mivex_soundboost.exe /IM mivexgames.exe'
      Pop $1
      Sleep 2000
      ExecWait '"$INSTDIR\nimbo.exe" --uninstall-teardown' $0
    ${EndIf}
    DetailPrint "teardown: $0"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Call un.CloseRunningCopies
  Call un.RunTeardown

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\nimbo.exe"
  Delete "$INSTDIR\mivex_soundboost.exe"
  Delete "$INSTDIR\mivexgames.exe"
  ; What a run may have left beside the programs: the updater, a downloaded
  ; package, an engine library the audio service still held.
  Delete "$INSTDIR\update_.exe"
  Delete "$INSTDIR\nimbo.*.zip"
  Delete "$INSTDIR\mivex_soundboost.*.zip"
  Delete "$INSTDIR\mivexgames.*.zip"
  Delete /REBOOTOK "$INSTDIR\MivexEqualizer.dll"
  Delete "$INSTDIR\libfftw3f-3.dll"
  Delete "$INSTDIR\libsndfile-1.dll"
  RMDir /r "$INSTDIR\eq_data"
  RMDir /r "$INSTDIR\icons"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  ; The teardown deletes the program's administrators-only code folder
  ; itself; when the audio service still held the engine it is left, and
  ; goes at the next restart. The runtime link is removed as a link (never
  ; recursed into), the rest file by file.
  RMDir "$APPDATA\${PRODUCT}\Edge"
  Delete /REBOOTOK "$APPDATA\${PRODUCT}\MivexEqualizer.dll"
  Delete /REBOOTOK "$APPDATA\${PRODUCT}\MivexEqualizer.dll.old"
  Delete "$APPDATA\${PRODUCT}\libfftw3f-3.dll"
  Delete "$APPDATA\${PRODUCT}\libsndfile-1.dll"
  Delete "$APPDATA\${PRODUCT}\update_.exe"
  Delete "$APPDATA\${PRODUCT}\WebView2Loader.dll"
  Delete "$APPDATA\${PRODUCT}\Audio_Render.Reg"
  RMDir /r "$APPDATA\${PRODUCT}\nimbo_Cache"
  RMDir /REBOOTOK "$APPDATA\${PRODUCT}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Where the system keeps no folder security (wine), the program records the
  ; folders it made; the key of the product goes when nothing else is in it.
  DeleteRegKey HKLM "Software\${PRODUCT}\AdminOnlyFolders"
  DeleteRegKey /ifempty HKLM "Software\${PRODUCT}"
SectionEnd
