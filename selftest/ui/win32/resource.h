// Resource and control ids of VelkorSelfTest's Win32 dialogs: included by VelkorSelfTest.rc and by
// the dialogs' code, so each id is written once. Plain #defines: the resource compiler reads them too.
#pragma once

// Controls the code never addresses.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_VELKORSELFTEST_DIALOG 102
#define IDD_REPORT 134
#define IDD_TEST_MASK 135
#define IDD_HARDWARE_VERSION 136

// The program icon and the pictures (loaded with the system's button colours, CreateMappedBitmap).
#define IDR_MAINFRAME 128
#define IDB_LEGEND 132
#define IDB_GREEN 133
#define IDB_RED 134
#define IDB_YELLOW 135
#define IDB_IDLE 136

// The system menu's About item: a command number with its low four bits clear.
#define IDM_ABOUTBOX 0x0010

// The main dialog (102).
#define IDC_REPORT 1001
#define IDC_RUN_TEST 1002
#define IDC_ATA_LIGHT 1004
#define IDC_ALDL_LIGHT 1005
#define IDC_J1939_LIGHT 1006
#define IDC_CANCEL_TEST 1007
#define IDC_COM1 1008
#define IDC_COM2 1009
#define IDC_LEGEND 1011
#define IDC_STATUS 1012
#define IDC_ADVANCED 1016
#define IDC_HARDWARE_VERSION 1022
// The bus labels beside the lights, filled in from the tests' definitions.
#define IDC_ATA_LABEL 1030
#define IDC_ALDL_LABEL 1031
#define IDC_J1939_LABEL 1032

// The report dialog (134).
#define IDC_PRINT 1013
#define IDC_REPORT_TEXT 1014
#define IDC_SAVE 1015

// The test selection dialog (135): the check boxes, and the group boxes named after the buses.
#define IDC_ATA_RECEIVE 1019
#define IDC_ATA_TRANSMIT 1020
#define IDC_ALDL_RECEIVE 1021
#define IDC_ALDL_TRANSMIT 1022
#define IDC_J1939_RECEIVE 1023
#define IDC_J1939_TRANSMIT 1024
#define IDC_ATA_GROUP 1040
#define IDC_ALDL_GROUP 1041
#define IDC_J1939_GROUP 1042

// The hardware version dialog (136).
#define IDC_HARDWARE_TEXT 1021
#define IDC_FIRMWARE_TEXT 1022

// The About box (100).
#define IDC_ABOUT_TEXT 1023
