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
;
; No plug-ins (System, nsExec, ...): NSIS unpacks those into a temporary
; folder that the user running the installer can change, and loads them
; there with the installer's rights. Everything here is a built-in
; instruction, a system program by its full path, or a mode of our own
; program run from the install folder once only administrators can change it.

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
; What the program's teardown answers (src/shell/teardown.h): 0 done; 2 a
; copy still runs, or whether one runs cannot be told; 3 it could not finish
; (the engine still registered, or the code folder not deleted).
!define TEARDOWN_COPY_RUNNING 2
; nimbo.exe --secure-install-folder answers 0 when its own folder is a plain
; folder (no link) that now has the install folder's protected DACL; when it
; does not, the installer stops with this exit code.
!define INSTALL_FOLDER_REFUSED 4

!include MUI2.nsh
!include LogicLib.nsh
!include WordFunc.nsh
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
; No finish page: it is made with the nsDialogs and System plug-ins. The
; question at the end (.onInstSuccess) offers the start instead.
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

; Ends every copy of the program by image name, through taskkill from the
; system folder, with no console window.
!macro END_COPIES
  ExecShellWait "" "$SYSDIR\taskkill.exe" "/F /IM nimbo.exe /IM mivex_soundboost.exe /IM mivexgames.exe" SW_HIDE
  Sleep 2000
!macroend

; Adds FILE's length in bytes to $0 (when it opens).
!macro ADD_FILE_SIZE FILE
  FileOpen $1 "${FILE}" r
  ${If} $1 != ""
    FileSeek $1 0 END $2
    FileClose $1
    IntOp $0 $0 + $2
  ${EndIf}
!macroend

; Asks every running copy (all three product names share the window class
; "TfNimbo", the windowless ones a hidden window of it) to close, as its close
; box would: its own close takes the sound boost out. It waits until no such
; window is left, then for the program files to be free. A copy that is
; still there after 30 seconds is ended.
!macro CLOSE_RUNNING_COPIES un
Function ${un}CloseRunningCopies
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    FindWindow $0 "TfNimbo"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $1 = 0
      DetailPrint "실행 중인 Nimbo를 닫는 중..."
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=30000
    Sleep 500
    IntOp $1 $1 + 1
    ${If} $1 >= 60
      DetailPrint "응답하지 않는 Nimbo를 종료합니다."
      !insertmacro END_COPIES
      ${Break}
    ${EndIf}
  ${Loop}
  ; A copy's window goes before its process does, and Windows keeps a
  ; running program's file locked: wait (up to 30 s) until each program
  ; file can be opened for writing before replacing or removing it.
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

  ; The install folder is made administrators-only before anything of ours
  ; is in it, whatever /D= names: owner Administrators, a protected DACL
  ; (nothing inherited from a folder a user may change) with Administrators
  ; and SYSTEM full control and Users read and execute. icacls, from the
  ; system folder, does it first, as no program of ours is on the disk yet
  ; that could (one unpacked anywhere first would sit where a user can
  ; replace it before it runs). /L: a link at the path is changed itself,
  ; never what it leads to. Our own program then checks the folder on one
  ; handle and refuses a link (icacls does not say), and sets the same
  ; descriptor again on that handle.
  CreateDirectory "$INSTDIR"
  ExecShellWait "" "$SYSDIR\icacls.exe" '"$INSTDIR" /setowner *S-1-5-32-544 /L /Q' SW_HIDE
  ExecShellWait "" "$SYSDIR\icacls.exe" '"$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /L /Q' SW_HIDE
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${BIN_DIR}\nimbo.exe"
  ClearErrors
  ExecWait '"$INSTDIR\nimbo.exe" --secure-install-folder' $0
  ${If} ${Errors}
  ${OrIf} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "설치 폴더($INSTDIR)를 관리자만 바꿀 수 있는 폴더로 만들 수 없어 설치를 마치지 못했습니다.$\r$\n(링크이거나 권한을 바꿀 수 없는 폴더입니다.) 다른 폴더를 골라 다시 설치해 주십시오." /SD IDOK
    SetErrorLevel ${INSTALL_FOLDER_REFUSED}
    Quit
  ${EndIf}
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
  ; FileFunc's GetSize calls the System plug-in: the size of what was put in
  ; the folder is added up here, each file's length from a seek to its end.
  StrCpy $0 0
  !insertmacro ADD_FILE_SIZE "$INSTDIR\nimbo.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\mivex_soundboost.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\mivexgames.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\uninstall.exe"
  IntOp $0 $0 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Nimbo 설치를 마쳤습니다. 지금 실행하시겠습니까?" IDNO +2
    Exec '"$INSTDIR\nimbo.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The program's own teardown takes the sound boost out of the system (the
; engine off every device, the render-device backup of a run that never
; closed imported, the engine's classes and key removed, the audio service
; restarted) and deletes, by handle, the administrators-only code folder
; under %ProgramData% with everything the program unpacked or kept there
; (engine, updater, runtime link, configuration, icons, each user's browser
; data) and the links it made. The uninstaller itself deletes nothing under
; %ProgramData%, and nothing by recursion: a folder a user re-creates there,
; or a link beside the programs, is not followed.
; $R0: the teardown's answer (0 when the program is not there to ask).
Function un.RunTeardown
  StrCpy $R0 0
  ${If} ${FileExists} "$INSTDIR\nimbo.exe"
    ClearErrors
    ExecWait '"$INSTDIR\nimbo.exe" --uninstall-teardown' $R0
    ${If} ${Errors}
      StrCpy $R0 1
    ${EndIf}
    ${If} $R0 = ${TEARDOWN_COPY_RUNNING}
      !insertmacro END_COPIES
      ClearErrors
      ExecWait '"$INSTDIR\nimbo.exe" --uninstall-teardown' $R0
      ${If} ${Errors}
        StrCpy $R0 1
      ${EndIf}
    ${EndIf}
    DetailPrint "teardown: $R0"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Call un.CloseRunningCopies
  Call un.RunTeardown
  ; A teardown that could not finish leaves everything in place, the
  ; uninstaller included, and the uninstall fails with its code: the
  ; engine's registration never stays behind with its files gone.
  ${If} $R0 <> 0
    ${If} $R0 = ${TEARDOWN_COPY_RUNNING}
      MessageBox MB_OK|MB_ICONSTOP "실행 중인 Nimbo를 닫을 수 없거나, 실행 중인지 확인할 수 없어 제거를 마치지 못했습니다.$\r$\nNimbo를 모두 닫은 뒤(또는 컴퓨터를 다시 시작한 뒤) 다시 제거해 주십시오." /SD IDOK
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "Nimbo의 발소리 증폭 엔진을 시스템에서 모두 제거하지 못해 제거를 마치지 못했습니다.$\r$\n컴퓨터를 다시 시작한 뒤 다시 제거해 주십시오." /SD IDOK
    ${EndIf}
    SetErrorLevel $R0
    Quit
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\nimbo.exe"
  Delete "$INSTDIR\mivex_soundboost.exe"
  Delete "$INSTDIR\mivexgames.exe"
  ; What an older build left beside the programs: the updater, a downloaded
  ; package, an engine library the audio service still held. The files by
  ; name only; "eq_data" and "icons" of those builds go only when empty
  ; (never recursed into: one may be a link a user put there).
  Delete "$INSTDIR\update_.exe"
  Delete "$INSTDIR\nimbo.*.zip"
  Delete "$INSTDIR\mivex_soundboost.*.zip"
  Delete "$INSTDIR\mivexgames.*.zip"
  Delete /REBOOTOK "$INSTDIR\MivexEqualizer.dll"
  Delete "$INSTDIR\libfftw3f-3.dll"
  Delete "$INSTDIR\libsndfile-1.dll"
  RMDir "$INSTDIR\eq_data"
  RMDir "$INSTDIR\icons"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Where the system keeps no folder security (wine), the program records the
  ; folders it made; the key of the product goes when nothing else is in it.
  DeleteRegKey HKLM "Software\${PRODUCT}\AdminOnlyFolders"
  DeleteRegKey /ifempty HKLM "Software\${PRODUCT}"
SectionEnd
