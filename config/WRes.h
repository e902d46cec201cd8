// Resource numbers of the configuration program: its two dialog resources, their controls by dialog
// id, the icon and the banner.
#pragma once

// Dialog resources.
#define ID_Form1 1000
#define ID_quitting 1001

// The icon (large and small) and the banner.
#define ID_Icon 100
#define ID_Banner 100

// Controls of ID_Form1.
#define ID_pictb_1 101
#define ID_cb_ok 102
#define ID_cb_cancel 103
#define ID_cb_sendmail 104
#define ID_cb_movesentmail 105
#define ID_gb_send 106
#define ID_gb_receive 107
#define ID_cb_receivemail 108
#define ID_tb_maxtotransfer 109
#define ID_ud_maxmsgs 110
#define ID_l_messcount 111
#define ID_cb_showsender 112
#define ID_cb_unreadonly 113
#define ID_cb_markread 114
#define ID_cb_newonly 115
#define ID_gb_category 116
#define ID_tb_inbox 117
#define ID_tb_outbox 118
#define ID_tb_sent 119
#define ID_l_incoming 120
#define ID_l_outgoing 121
#define ID_l_sent 122
#define ID_cb_usedefault 123
#define ID_cb_forcedownload 124
#define ID_l_version 126
#define ID_gb_mailsystem 127
#define ID_cb_MAPI 128
#define ID_cb_Netscape 129
#define ID_cb_flagged 130
#define ID_gb_MAPI 131
#define ID_gb_Netscape 132
#define ID_tb_NetscapeFolder 133
#define ID_l_NetscapeFolder 134
#define ID_docbutton 135

// Controls of ID_quitting.
#define ID_label_1 101
#define ID_cb_1 102
