; The Windows installer, built by `bash scripts/windows.sh --package` (makensis -DVERSAO=...
; -DPASTA=<folder of the files> -DSAIDA=<installer>): both programs, the README and the sample
; INI file in "Program Files\Tecora", an uninstaller and its entry in the system's list.
Unicode true
!include "LogicLib.nsh"
!include "x64.nsh"

Name "Tecora ${VERSAO}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\Tecora"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define CHAVE "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tecora"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tecora"
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "O Tecora requer o Windows de 64 bits." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${PASTA}/tecora.exe"
  File "${PASTA}/tecora-dbf.exe"
  File "${PASTA}/README.md"
  File "${PASTA}/MIRABE.INI.exemplo"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  WriteRegStr HKLM "${CHAVE}" "DisplayName" "Tecora"
  WriteRegStr HKLM "${CHAVE}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${CHAVE}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${CHAVE}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  Delete "$INSTDIR\tecora.exe"
  Delete "$INSTDIR\tecora-dbf.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\MIRABE.INI.exemplo"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${CHAVE}"
SectionEnd
