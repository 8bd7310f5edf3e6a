; The installer of the Velkor COM cable software for 64-bit Windows: VelkorRP.dll for 64-bit and for
; 32-bit RP1210 hosts, the library's configuration, VelkorSelfTest with its Start-menu entry and its
; settings keys, and VelkorRP in the RP1210 list of implementations. Built by scripts/build-installer.sh:
;
;   makensis -DVERSION=1.8.0 -DX64=<64-bit build>/lib -DX86=<32-bit build>/lib -DINI=<Windows example
;            of VelkorRP.ini> -DOUTFILE=<VelkorSetup.exe> VelkorSetup.nsi
;
; It keeps what is there: an existing VelkorRP.ini, existing settings values, the other vendors of
; RP1210.ini. What it adds it writes down in its uninstall key, and the uninstaller removes exactly
; that, but for what the technician changed since: VelkorRP.ini is treated as Debian treats a
; configuration file (see "The library's configuration" below), and a settings value that no longer
; holds the value the installer gave it stays. "/S" installs and uninstalls without a window.
;
; It asks which serial port each of the two devices of VelkorRP.ini is on (the PC's serial ports, or
; none) and writes the choice into the example it puts down; a silent installation takes it from its
; command line, "/DEVICE1=COM5 /DEVICE2=none" (either may be left out: the port the configuration
; names now stays, or the example's). A value that is neither COM1 ... COM256 nor "none" stops the
; installation before anything is written, with exit code 2 and the reason on the standard error (a
; message box when not silent).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include MUI2.nsh

!define PRODUCT "Velkor COM cable"
!define VENDOR "Tessaly Labs"
!define PROGRAM_KEY "SOFTWARE\Tessaly Labs\VelkorRP\VelkorSelfTest"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorCOM"
!define RP1210_SECTION "RP1210Support"
!define RP1210_KEY "APIImplementations"
!define IMPLEMENTATION "VelkorRP"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"
!define CONFIGURATION "$WINDIR\VelkorRP.ini"
; The example as this installation put it down, kept to tell an edited configuration from an unedited.
!define EXAMPLE "$INSTDIR\VelkorRP.ini.example"
; Where the PC lists its serial ports: one value per port, its data the port's name (COM5).
!define SERIAL_PORTS "HARDWARE\DEVICEMAP\SERIALCOMM"
; The highest port number a device may be given.
!define MAX_PORT 256
; The settings values the installer makes where they are missing.
!define DEFAULT_ALLOW_CHANGES 0
!define DEFAULT_TEST_MASK 3

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${VENDOR}\VelkorSelfTest"
ShowInstDetails show
ShowUninstDetails show

; The port of each device, "COMn" or "none", as chosen on the ports page or on the command line.
Var Port1
Var Port2
; What the last page says of the configuration: the ports written, or why they were not.
Var ConfigurationText

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_FINISHPAGE_TITLE "The Velkor COM cable software is installed"
!define MUI_FINISHPAGE_TEXT "$ConfigurationText$\r$\n$\r$\nNext: connect the cable, run VelkorSelfTest (Start menu, $\"${PRODUCT}$\") and press Run Test: its COM1 tests device 1, its COM2 device 2. Three green lights: the cable works.$\r$\n$\r$\nTo change a port: run this installer again, or edit DeviceParams under [DeviceInformation1] or [DeviceInformation2] in ${CONFIGURATION} (COM1 to COM${MAX_PORT}, or none)."
!insertmacro MUI_PAGE_DIRECTORY
Page custom PortsPage PortsPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- The comma-separated list of RP1210.ini ------------------------------------------------------

; Item $1 of the list in $0, trimmed of blanks, into $3; $2 the index after it (the comma), or -1 at
; the end. Uses $4, $5.
!macro NextItem
    StrCpy $3 ""
    ${Do}
        StrCpy $4 $0 1 $2
        ${If} $4 == ""
            StrCpy $2 -1
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
        ${If} $4 == ","
            ${Break}
        ${EndIf}
        StrCpy $3 "$3$4"
    ${Loop}
    ; The blanks around the item do not count.
    ${Do}
        StrCpy $5 $3 1
        ${IfThen} $5 != " " ${|} ${Break} ${|}
        StrCpy $3 $3 "" 1
    ${Loop}
    ${Do}
        StrCpy $5 $3 1 -1
        ${IfThen} $5 != " " ${|} ${Break} ${|}
        StrCpy $3 $3 -1
    ${Loop}
!macroend

; $0 the list; $R0 (out) "1" when it names ${IMPLEMENTATION} (letter case not counted), else "".
Function ListHasImplementation
    Push $2
    Push $3
    Push $4
    Push $5
    StrCpy $R0 ""
    StrCpy $2 0
    ${Do}
        !insertmacro NextItem
        ${If} $3 == "${IMPLEMENTATION}"
            StrCpy $R0 1
        ${EndIf}
        ${IfThen} $2 == -1 ${|} ${Break} ${|}
    ${Loop}
    Pop $5
    Pop $4
    Pop $3
    Pop $2
FunctionEnd

; $0 the list; $R0 (out) the list without the items naming ${IMPLEMENTATION}, the others as they were
; written (blanks included), joined by commas.
Function un.ListWithoutImplementation
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    StrCpy $R0 ""
    StrCpy $2 0
    StrCpy $7 ""        ; no item kept yet
    ${Do}
        StrCpy $6 $2    ; where the item starts
        !insertmacro NextItem
        ${If} $3 != "${IMPLEMENTATION}"
            ; The item as written: from its start to the comma (or the end).
            ${If} $2 == -1
                StrCpy $4 $0 "" $6
            ${Else}
                IntOp $5 $2 - $6
                IntOp $5 $5 - 1
                StrCpy $4 $0 $5 $6
            ${EndIf}
            ${If} $7 == ""
                StrCpy $R0 $4
                StrCpy $7 1
            ${Else}
                StrCpy $R0 "$R0,$4"
            ${EndIf}
        ${EndIf}
        ${IfThen} $2 == -1 ${|} ${Break} ${|}
    ${Loop}
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
FunctionEnd

; $R1 the new list. Writes it as the value of the ${RP1210_KEY} line of [${RP1210_SECTION}] in RP1210.ini
; and keeps every other byte of the file as it is (the profile functions would write the whole file
; anew). $R2 (out) 1 when that line was there, else 0 and nothing is written. Uses $1 to $9.
!macro ReplaceImplementations UN
Function ${UN}ReplaceImplementations
    StrCpy $R2 0
    ClearErrors
    FileOpen $6 "$WINDIR\RP1210.ini" r
    ${If} ${Errors}
        Return
    ${EndIf}
    GetTempFileName $7 "$WINDIR"
    FileOpen $8 $7 w
    StrCpy $9 ""                        ; the section of the line
    ${Do}
        ClearErrors
        FileRead $6 $1
        ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
        StrCpy $2 $1 1
        ${If} $2 == "["
            ; The section's name: up to the closing bracket.
            StrCpy $9 ""
            StrCpy $3 1
            ${Do}
                StrCpy $2 $1 1 $3
                ${If} $2 == "]"
                ${OrIf} $2 == ""
                    ${ExitDo}
                ${EndIf}
                StrCpy $9 "$9$2"
                IntOp $3 $3 + 1
            ${Loop}
        ${ElseIf} $9 == "${RP1210_SECTION}"
        ${AndIf} $R2 == 0
            ; The key's name: up to the equals sign, without blanks around it.
            StrCpy $4 ""
            StrCpy $3 0
            ${Do}
                StrCpy $2 $1 1 $3
                ${If} $2 == "="
                ${OrIf} $2 == ""
                    ${ExitDo}
                ${EndIf}
                ${If} $2 != " "
                    StrCpy $4 "$4$2"
                ${EndIf}
                IntOp $3 $3 + 1
            ${Loop}
            ${If} $2 == "="
            ${AndIf} $4 == "${RP1210_KEY}"
                ; The line keeps its key as written and its own line end.
                IntOp $3 $3 + 1
                StrCpy $4 $1 $3
                StrCpy $5 $1 2 -2
                ${If} $5 == "$\r$\n"
                    StrCpy $1 "$4$R1$\r$\n"
                ${Else}
                    StrCpy $5 $1 1 -1
                    ${If} $5 == "$\n"
                        StrCpy $1 "$4$R1$\n"
                    ${Else}
                        StrCpy $1 "$4$R1"
                    ${EndIf}
                ${EndIf}
                StrCpy $R2 1
            ${EndIf}
        ${EndIf}
        FileWrite $8 $1
    ${Loop}
    FileClose $6
    FileClose $8
    ${If} $R2 == 1
        Delete "$WINDIR\RP1210.ini"
        Rename $7 "$WINDIR\RP1210.ini"
    ${EndIf}
    Delete $7
FunctionEnd
!macroend
!insertmacro ReplaceImplementations ""
!insertmacro ReplaceImplementations "un."

; --- Files ---------------------------------------------------------------------------------------

; $0, $1 the paths of two files; $R0 (out) 1 when both exist and hold the same bytes, else 0.
!macro SameFiles UN
Function ${UN}SameFiles
    Push $2
    Push $3
    Push $4
    Push $5
    StrCpy $R0 0
    ClearErrors
    FileOpen $2 $0 r
    ${IfNot} ${Errors}
        FileOpen $3 $1 r
        ${IfNot} ${Errors}
            ${Do}
                ClearErrors
                FileReadByte $2 $4
                ${IfThen} ${Errors} ${|} StrCpy $4 "end" ${|}
                ClearErrors
                FileReadByte $3 $5
                ${IfThen} ${Errors} ${|} StrCpy $5 "end" ${|}
                ${IfThen} $4 != $5 ${|} ${ExitDo} ${|}
                ${If} $4 == "end"
                    StrCpy $R0 1
                    ${ExitDo}
                ${EndIf}
            ${Loop}
            FileClose $3
        ${EndIf}
        FileClose $2
    ${EndIf}
    Pop $5
    Pop $4
    Pop $3
    Pop $2
FunctionEnd
!macroend
!insertmacro SameFiles ""
!insertmacro SameFiles "un."

; --- The ports of the devices -------------------------------------------------------------------

; $0 a port as given; $R0 (out) "COMn" (n from 1 to ${MAX_PORT}, without leading zeros) or "none",
; spelt so whatever the letter case given; "" when $0 is neither.
Function NormalizePort
    Push $1
    Push $2
    Push $3
    StrCpy $R0 ""
    StrCpy $1 $0 3
    StrCpy $2 $0 "" 3
    StrLen $3 $2
    ${If} $0 == "none"
        StrCpy $R0 "none"
    ${ElseIf} $1 == "COM"
    ${AndIf} $3 >= 1
    ${AndIf} $3 <= 3
        ; Digits only, and no leading zero: the number written back is the text given (IntOp
        ; would read "0x10", "010" or "5a" as numbers too).
        IntOp $1 $2 + 0
        ${If} "$1" == $2
        ${AndIf} $1 >= 1
        ${AndIf} $1 <= ${MAX_PORT}
            StrCpy $R0 "COM$1"
        ${EndIf}
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
FunctionEnd

; $0 a DeviceParams value; $0 (out) its first item, the port (items are split at commas).
Function FirstItem
    Push $1
    Push $2
    StrCpy $1 0
    ${Do}
        StrCpy $2 $0 1 $1
        ${If} $2 == ","
            StrCpy $0 $0 $1
            ${ExitDo}
        ${EndIf}
        ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
        IntOp $1 $1 + 1
    ${Loop}
    Pop $2
    Pop $1
FunctionEnd

; $R8 why the command line is refused. Says it (on the standard error when silent, where a script
; that runs the installer reads it; in a message box otherwise) and ends the installer with exit code 2
; before anything is written.
Function RefuseCommandLine
    ${If} ${Silent}
        System::Call 'kernel32::GetStdHandle(i -12) p .r1'
        FileWrite $1 "VelkorSetup: $R8$\r$\n"
    ${Else}
        MessageBox MB_ICONSTOP|MB_OK "$R8"
    ${EndIf}
    SetErrorLevel 2
    Quit
FunctionEnd

; The port of device N from the command line ("/DEVICEN=COM5"), else the one the configuration
; names now, else DEFAULT (the example's).
!macro PortOption N DEFAULT
    ClearErrors
    ${GetOptions} $R9 "/DEVICE${N}=" $0
    ${IfNot} ${Errors}
        Call NormalizePort
        ${If} $R0 == ""
            StrCpy $R8 "/DEVICE${N}=$0 names no port: give COM1 to COM${MAX_PORT}, or none. Nothing was installed."
            Call RefuseCommandLine
        ${EndIf}
    ${Else}
        ReadINIStr $0 "${CONFIGURATION}" "DeviceInformation${N}" "DeviceParams"
        Call FirstItem
        Call NormalizePort
        ${IfThen} $R0 == "" ${|} StrCpy $R0 "${DEFAULT}" ${|}
    ${EndIf}
    StrCpy $Port${N} $R0
!macroend

Function .onInit
    ${GetParameters} $R9
    !insertmacro PortOption 1 COM1
    !insertmacro PortOption 2 COM2
FunctionEnd

; $R5 the path of this version's example, just put down. Its [DeviceInformation1] and
; [DeviceInformation2] get the ports $Port1 and $Port2: the DeviceParams line names the port, the
; DeviceDescription line says it; every other byte stays, so that with the example's own ports the
; file is the example. Uses $1 to $9.
Function WritePorts
    ClearErrors
    FileOpen $6 $R5 r
    ${If} ${Errors}
        Return
    ${EndIf}
    GetTempFileName $7 "$WINDIR"
    FileOpen $8 $7 w
    StrCpy $9 ""                        ; the section of the line
    ${Do}
        ClearErrors
        FileRead $6 $1
        ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
        StrCpy $2 $1 1
        StrCpy $5 ""                    ; the port of the section's device
        ${If} $2 == "["
            StrCpy $9 ""
            StrCpy $3 1
            ${Do}
                StrCpy $2 $1 1 $3
                ${If} $2 == "]"
                ${OrIf} $2 == ""
                    ${ExitDo}
                ${EndIf}
                StrCpy $9 "$9$2"
                IntOp $3 $3 + 1
            ${Loop}
        ${ElseIf} $9 == "DeviceInformation1"
            StrCpy $5 $Port1
        ${ElseIf} $9 == "DeviceInformation2"
            StrCpy $5 $Port2
        ${EndIf}
        ${If} $5 != ""
            ; The key's name: up to the equals sign, without blanks around it.
            StrCpy $4 ""
            StrCpy $3 0
            ${Do}
                StrCpy $2 $1 1 $3
                ${If} $2 == "="
                ${OrIf} $2 == ""
                    ${ExitDo}
                ${EndIf}
                ${If} $2 != " "
                    StrCpy $4 "$4$2"
                ${EndIf}
                IntOp $3 $3 + 1
            ${Loop}
            ; The line keeps its own line end.
            StrCpy $3 $1 2 -2
            ${If} $3 != "$\r$\n"
                StrCpy $3 $1 1 -1
                ${IfThen} $3 != "$\n" ${|} StrCpy $3 "" ${|}
            ${EndIf}
            ${If} $2 == "="
            ${AndIf} $4 == "DeviceParams"
                StrCpy $1 "DeviceParams=$5$3"
            ${ElseIf} $2 == "="
            ${AndIf} $4 == "DeviceDescription"
                ${If} $5 == "none"
                    StrCpy $1 "DeviceDescription=${PRODUCT}, no port chosen$3"
                ${Else}
                    StrCpy $1 "DeviceDescription=${PRODUCT} on $5$3"
                ${EndIf}
            ${EndIf}
        ${EndIf}
        FileWrite $8 $1
    ${Loop}
    FileClose $6
    FileClose $8
    Delete $R5
    Rename $7 $R5
FunctionEnd

; $R0 (out) 1 when ${CONFIGURATION} is there and is not the example this installation put down (it
; was edited, or the installer found it): the installation keeps it as it is.
Function ConfigurationKept
    Push $0
    Push $1
    StrCpy $0 "${CONFIGURATION}"
    StrCpy $1 "${EXAMPLE}"
    Call SameFiles
    ${If} $R0 == 1
    ${OrIfNot} ${FileExists} "${CONFIGURATION}"
        StrCpy $R0 0
    ${Else}
        StrCpy $R0 1
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; The ports page: a box for each device, offering the PC's serial ports in the order of their
; numbers, then "none"; another port may be typed. It shows the port chosen so far.
Var PortBox1
Var PortBox2

; $R2 the box. Uses $0 to $4.
Function OfferPorts
    ; ";COM1;COM5;": the names of the PC's serial ports.
    StrCpy $1 ";"
    StrCpy $2 0
    ${Do}
        ClearErrors
        EnumRegValue $3 HKLM "${SERIAL_PORTS}" $2
        ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
        ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
        ReadRegStr $4 HKLM "${SERIAL_PORTS}" $3
        StrCpy $1 "$1$4;"
        IntOp $2 $2 + 1
    ${Loop}
    StrCpy $2 1
    ${Do}
        ; Is ";COMn;" in the list?
        StrCpy $4 ";COM$2;"
        StrLen $0 $4
        Push $5
        Push $6
        StrCpy $5 0
        ${Do}
            StrCpy $6 $1 $0 $5
            ${If} $6 == $4
                ${NSD_CB_AddString} $R2 "COM$2"
                ${ExitDo}
            ${EndIf}
            ${IfThen} $6 == "" ${|} ${ExitDo} ${|}
            IntOp $5 $5 + 1
        ${Loop}
        Pop $6
        Pop $5
        IntOp $2 $2 + 1
    ${LoopUntil} $2 > ${MAX_PORT}
    ${NSD_CB_AddString} $R2 "none"
FunctionEnd

Function PortsPage
    !insertmacro MUI_HEADER_TEXT "Cable ports" "Choose the serial port each Velkor COM cable is on."
    nsDialogs::Create 1018
    Pop $0
    ${IfThen} $0 == error ${|} Abort ${|}
    ${NSD_CreateLabel} 0 0 100% 40u "The library reaches a cable through the serial port named for its device in ${CONFIGURATION}. The list offers this PC's serial ports (the Device Manager shows a USB adapter's under Ports); another may be typed, COM1 to COM${MAX_PORT}. Choose none for a device without a cable."
    Pop $0
    ${NSD_CreateLabel} 0 50u 55% 12u "Device 1 (COM1 in VelkorSelfTest):"
    Pop $0
    ${NSD_CreateComboBox} 56% 48u 30% 80u ""
    Pop $PortBox1
    StrCpy $R2 $PortBox1
    Call OfferPorts
    ${NSD_SetText} $PortBox1 $Port1
    ${NSD_CreateLabel} 0 70u 55% 12u "Device 2 (COM2 in VelkorSelfTest):"
    Pop $0
    ${NSD_CreateComboBox} 56% 68u 30% 80u ""
    Pop $PortBox2
    StrCpy $R2 $PortBox2
    Call OfferPorts
    ${NSD_SetText} $PortBox2 $Port2
    Call ConfigurationKept
    ${If} $R0 == 1
        ${NSD_CreateLabel} 0 92u 100% 30u "${CONFIGURATION} was changed by hand: it stays as it is, and the ports chosen here go into this version's example beside it, VelkorRP.ini.new."
        Pop $0
    ${EndIf}
    nsDialogs::Show
FunctionEnd

!macro TakePort N
    ${NSD_GetText} $PortBox${N} $0
    Call NormalizePort
    ${If} $R0 == ""
        MessageBox MB_ICONEXCLAMATION|MB_OK "Device ${N}: $\"$0$\" is not a port. Choose one of the list, type COM1 to COM${MAX_PORT}, or choose none."
        Abort
    ${EndIf}
    StrCpy $Port${N} $R0
!macroend

Function PortsPageLeave
    !insertmacro TakePort 1
    !insertmacro TakePort 2
FunctionEnd

; $Port1 and $Port2 told for people: "COM5", or "no port".
!macro PortText N
    StrCpy $R${N} $Port${N}
    ${IfThen} $R${N} == "none" ${|} StrCpy $R${N} "no port" ${|}
!macroend

; --- Settings values: made only where missing, and written down ----------------------------------

; Creates the DWORD value $1 = $2 in the key ${PROGRAM_KEY}\$0 unless the value exists; notes the key
; and the value it made under the uninstall key ("Key <name>", "Value <name>\<value>").
Function AddSetting
    ClearErrors
    EnumRegKey $9 HKLM "${PROGRAM_KEY}\$0" 0
    ${If} ${Errors}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Key $0" 1
    ${EndIf}
    ClearErrors
    ReadRegDWORD $9 HKLM "${PROGRAM_KEY}\$0" "$1"
    ${If} ${Errors}
        ReadRegStr $9 HKLM "${PROGRAM_KEY}\$0" "$1"
        ${If} ${Errors}
            WriteRegDWORD HKLM "${PROGRAM_KEY}\$0" "$1" $2
            WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Value $0\$1" 1
        ${EndIf}
    ${EndIf}
FunctionEnd

; The parent keys of the program's key, from the outside in, each noted when the installer made it.
!macro NoteParentKey PATH NAME
    ClearErrors
    EnumRegKey $9 HKLM "${PATH}" 0
    ${If} ${Errors}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Key ${NAME}" 1
    ${EndIf}
!macroend

; >>> Wireshark: velkor-extcap and the J1708 dissector ----------------------------------------------
; Put where Wireshark for Windows looks for them, when Wireshark is installed: the capture program in
; its extcap folder, the dissector and its name table in a folder of its own among its Lua plugins.
; The Wireshark folder used is noted in the uninstall key ("Wireshark folder"); the uninstaller removes
; exactly these files from it. These sections come before "Install" and "Uninstall" (the latter
; removes the uninstall key, so "un.Wireshark" reads it first). Built with -DEXTCAP=<folder of
; velkor-extcap.exe> -DWIRESHARK_PLUGIN=<tools/wireshark>.
!define WIRESHARK_APP_PATH "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Wireshark.exe"
!define WIRESHARK_UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Wireshark"

Section "Wireshark"
    SetRegView 64
    ReadRegStr $0 HKLM "${WIRESHARK_APP_PATH}" "Path"
    ${If} $0 == ""
        ReadRegStr $0 HKLM "${WIRESHARK_UNINSTALL_KEY}" "InstallLocation"
    ${EndIf}
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\Wireshark.exe"
        SetOutPath "$0\extcap"
        File "${EXTCAP}\velkor-extcap.exe"
        SetOutPath "$0\plugins\velkor"
        File "${WIRESHARK_PLUGIN}\j1708.lua"
        File "${WIRESHARK_PLUGIN}\j1587-names.txt"
        WriteRegStr HKLM "${UNINSTALL_KEY}" "Wireshark folder" "$0"
    ${EndIf}
SectionEnd

Section "un.Wireshark"
    SetRegView 64
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Wireshark folder"
    ${If} $0 != ""
        Delete "$0\extcap\velkor-extcap.exe"
        Delete "$0\plugins\velkor\j1708.lua"
        Delete "$0\plugins\velkor\j1587-names.txt"
        RMDir "$0\plugins\velkor"
    ${EndIf}
SectionEnd
; <<< Wireshark ---------------------------------------------------------------------------------------

Section "Install"
    SetRegView 64
    SetShellVarContext all
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; VelkorRP.dll where each kind of host looks for it: 64-bit hosts in System32, 32-bit hosts in
    ; SysWOW64 (this installer runs as a 64-bit program, so nothing is redirected). Each DLL starts
    ; the cable server beside it, which shares a cable among the applications that use it.
    SetOutPath "$SYSDIR"
    File "${X64}\VelkorRP.dll"
    File "${X64}\velkor-cable-server.exe"
    SetOutPath "$WINDIR\SysWOW64"
    File "${X86}\VelkorRP.dll"
    File "${X86}\velkor-cable-server.exe"

    ; The library's configuration in the Windows directory, as Debian treats a configuration file: the
    ; example goes there when there is none, and replaces the example an earlier version put there if
    ; nobody edited it; an edited one (or one the installer found) stays, and this version's example
    ; goes beside it as VelkorRP.ini.new when the two differ.
    ; The example put down anywhere has the ports chosen for its devices.
    !insertmacro PortText 1
    !insertmacro PortText 2
    StrCpy $R3 "device 1 on $R1, device 2 on $R2"
    StrCpy $0 "${CONFIGURATION}"
    StrCpy $1 "${EXAMPLE}"
    Call SameFiles
    SetOutPath "$WINDIR"
    ${IfNot} ${FileExists} "${CONFIGURATION}"
        File "/oname=VelkorRP.ini" "${INI}"
        StrCpy $R5 "${CONFIGURATION}"
        Call WritePorts
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Configuration" 1
        StrCpy $ConfigurationText "The library's configuration, ${CONFIGURATION}, puts $R3."
    ${ElseIf} $R0 == 1
        File "/oname=VelkorRP.ini" "${INI}"
        StrCpy $R5 "${CONFIGURATION}"
        Call WritePorts
        DetailPrint "${CONFIGURATION}: the example of this version (the one there was not edited), $R3"
        StrCpy $ConfigurationText "The library's configuration, ${CONFIGURATION}, puts $R3."
    ${Else}
        File "/oname=VelkorRP.ini.new" "${INI}"
        StrCpy $R5 "${CONFIGURATION}.new"
        Call WritePorts
        StrCpy $1 "${CONFIGURATION}.new"
        Call SameFiles
        ${If} $R0 == 1
            Delete "${CONFIGURATION}.new"
            StrCpy $ConfigurationText "The library's configuration, ${CONFIGURATION}, was changed by hand and is kept as it is; it is this version's example with $R3."
        ${Else}
            DetailPrint "${CONFIGURATION} kept as it is; this version's example, $R3, is VelkorRP.ini.new"
            StrCpy $ConfigurationText "The library's configuration, ${CONFIGURATION}, was changed by hand and is kept as it is: the ports chosen here are not in it. This version's example beside it, VelkorRP.ini.new, puts $R3."
        ${EndIf}
    ${EndIf}

    ; VelkorRP in the RP1210 list of implementations, after the vendors already there.
    ${IfNot} ${FileExists} "$WINDIR\RP1210.ini"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "RP1210 file" 1
    ${EndIf}
    ClearErrors
    ReadINIStr $0 "$WINDIR\RP1210.ini" "${RP1210_SECTION}" "${RP1210_KEY}"
    ${If} ${Errors}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "RP1210 key" 1
    ${EndIf}
    Call ListHasImplementation
    ${If} $R0 != 1
        ${If} $0 == ""
            StrCpy $0 "${IMPLEMENTATION}"
        ${Else}
            StrCpy $0 "$0,${IMPLEMENTATION}"
        ${EndIf}
        StrCpy $R1 $0
        Call ReplaceImplementations
        ${If} $R2 != 1
            ; No such line yet: the profile function adds it (and the section, or the file).
            WriteINIStr "$WINDIR\RP1210.ini" "${RP1210_SECTION}" "${RP1210_KEY}" $0
            FlushINI "$WINDIR\RP1210.ini"
        ${EndIf}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "RP1210 implementation" 1
    ${EndIf}

    ; The program and its Start-menu entry.
    ${IfNot} ${FileExists} "$INSTDIR\..\*.*"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Vendor folder" 1
    ${EndIf}
    SetOutPath "$INSTDIR"
    File "${X64}\VelkorSelfTest.exe"
    File "/oname=VelkorRP.ini.example" "${INI}"
    StrCpy $R5 "${EXAMPLE}"
    Call WritePorts
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\VelkorSelfTest.exe,0"
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\VelkorSelfTest.lnk" "$INSTDIR\VelkorSelfTest.exe"

    ; The program's settings: the test selection locked, both tests of every bus.
    !insertmacro NoteParentKey "SOFTWARE\Tessaly Labs" "Tessaly Labs"
    !insertmacro NoteParentKey "SOFTWARE\Tessaly Labs\VelkorRP" "VelkorRP"
    !insertmacro NoteParentKey "${PROGRAM_KEY}" "VelkorSelfTest"
    StrCpy $0 "Main"
    StrCpy $1 "AllowTestMaskChanges"
    StrCpy $2 ${DEFAULT_ALLOW_CHANGES}
    Call AddSetting
    StrCpy $1 "TestMask"
    StrCpy $2 ${DEFAULT_TEST_MASK}
    StrCpy $0 "ATA"
    Call AddSetting
    StrCpy $0 "ALDL"
    Call AddSetting
    StrCpy $0 "J1939"
    Call AddSetting

    ; The size the uninstall entry shows, in KiB: the program's folder, both DLLs and their servers.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "$SYSDIR" "/M=VelkorRP.dll /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    ${GetSize} "$WINDIR\SysWOW64" "/M=VelkorRP.dll /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    ${GetSize} "$SYSDIR" "/M=velkor-cable-server.exe /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    ${GetSize} "$WINDIR\SysWOW64" "/M=velkor-cable-server.exe /S=0K /G=0" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes the value $1 of ${PROGRAM_KEY}\$0 if the installer made it and it still holds $2, then that
; key if the installer made it and it is empty. A value changed since stays, and the log says so.
Function un.RemoveSetting
    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "Value $0\$1"
    ${If} $9 == 1
        ClearErrors
        ReadRegDWORD $8 HKLM "${PROGRAM_KEY}\$0" "$1"
        ${If} ${Errors}
            ; Not a number: missing, or written anew as another type.
            ClearErrors
            ReadRegStr $8 HKLM "${PROGRAM_KEY}\$0" "$1"
            ${IfNot} ${Errors}
                DetailPrint "Kept ${PROGRAM_KEY}\$0 $1 = $8: changed since the installation"
            ${EndIf}
        ${ElseIf} $8 == $2
            DeleteRegValue HKLM "${PROGRAM_KEY}\$0" "$1"
        ${Else}
            DetailPrint "Kept ${PROGRAM_KEY}\$0 $1 = $8: changed since the installation"
        ${EndIf}
    ${EndIf}
    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "Key $0"
    ${If} $9 == 1
        DeleteRegKey /ifempty HKLM "${PROGRAM_KEY}\$0"
    ${EndIf}
FunctionEnd

!macro RemoveParentKey PATH NAME
    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "Key ${NAME}"
    ${If} $9 == 1
        DeleteRegKey /ifempty HKLM "${PATH}"
    ${EndIf}
!macroend

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all

    ; The configuration goes only while it is the example this installation put down; an edited one
    ; stays. The example offered beside an edited one goes while it is that example too.
    StrCpy $0 "${CONFIGURATION}"
    StrCpy $1 "${EXAMPLE}"
    Call un.SameFiles
    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "Configuration"
    ${If} $9 == 1
    ${AndIf} $R0 == 1
        Delete "${CONFIGURATION}"
    ${ElseIf} $9 == 1
    ${AndIf} ${FileExists} "${CONFIGURATION}"
        DetailPrint "Kept ${CONFIGURATION}: it was edited since the installation"
    ${ElseIf} ${FileExists} "${CONFIGURATION}"
        DetailPrint "Kept ${CONFIGURATION}: it was there before the installation"
    ${EndIf}
    StrCpy $0 "${CONFIGURATION}.new"
    Call un.SameFiles
    ${If} $R0 == 1
        Delete "${CONFIGURATION}.new"
    ${EndIf}
    Delete "${EXAMPLE}"

    Delete "${MENU_FOLDER}\VelkorSelfTest.lnk"
    RMDir "${MENU_FOLDER}"
    Delete "$INSTDIR\VelkorSelfTest.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "Vendor folder"
    ${If} $9 == 1
        RMDir "$INSTDIR\.."
    ${EndIf}

    Delete "$SYSDIR\VelkorRP.dll"
    Delete "$WINDIR\SysWOW64\VelkorRP.dll"
    Delete "$SYSDIR\velkor-cable-server.exe"
    Delete "$WINDIR\SysWOW64\velkor-cable-server.exe"

    ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "RP1210 implementation"
    ${If} $9 == 1
        ReadINIStr $0 "$WINDIR\RP1210.ini" "${RP1210_SECTION}" "${RP1210_KEY}"
        Call un.ListWithoutImplementation
        ReadRegDWORD $8 HKLM "${UNINSTALL_KEY}" "RP1210 key"
        ${If} $R0 != ""
        ${OrIf} $8 != 1
            StrCpy $R1 $R0
            Call un.ReplaceImplementations
        ${Else}
            DeleteINIStr "$WINDIR\RP1210.ini" "${RP1210_SECTION}" "${RP1210_KEY}"
            FlushINI "$WINDIR\RP1210.ini"
        ${EndIf}
        ReadRegDWORD $9 HKLM "${UNINSTALL_KEY}" "RP1210 file"
        ${If} $9 == 1
        ${AndIf} $R0 == ""
            Delete "$WINDIR\RP1210.ini"
        ${EndIf}
    ${EndIf}

    StrCpy $0 "Main"
    StrCpy $1 "AllowTestMaskChanges"
    StrCpy $2 ${DEFAULT_ALLOW_CHANGES}
    Call un.RemoveSetting
    StrCpy $1 "TestMask"
    StrCpy $2 ${DEFAULT_TEST_MASK}
    StrCpy $0 "ATA"
    Call un.RemoveSetting
    StrCpy $0 "ALDL"
    Call un.RemoveSetting
    StrCpy $0 "J1939"
    Call un.RemoveSetting
    !insertmacro RemoveParentKey "${PROGRAM_KEY}" "VelkorSelfTest"
    !insertmacro RemoveParentKey "SOFTWARE\Tessaly Labs\VelkorRP" "VelkorRP"
    !insertmacro RemoveParentKey "SOFTWARE\Tessaly Labs" "Tessaly Labs"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
