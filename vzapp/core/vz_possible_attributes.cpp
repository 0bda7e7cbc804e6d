// The possible-attribute lists of the queue-manager application, one per object type,
// and the composition of an item's answer from them. Each entry is commented with its
// command keyword; "column" entries are monitoring attributes filled from that column of
// a monitoring table, "status" is the monitoring status every monitoring run sets, and
// "-" marks an attribute of the application that command text never carries. A keyword
// several object types share (DESCR, MAXMSGL, ...) stands beside the number the command
// text of this type carries under it. A flag pair (HARDENBO and NOHARDENBO, ...) is one
// entry.

#include <cstdint>
#include <iterator>

#include "objectmodel/attribute_key.h"
#include "vzapp/core/vz_attributes.h"

namespace vz_possible_attributes {

// Several entries a line, each with its keyword.
// clang-format off
// Queue manager.
constexpr std::int16_t kQueueManager[] = {
    2813 /* AUTH */, 2786 /* IGNPREFX */, 2794 /* VALRCVCH */, 2795 /* VALCHXMTQ */,
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2793 /* VALNMQNAM */, 2792 /* VALPRQREF */,
    2790 /* VALTARGQ */, 2791 /* VALQLXMTQ */, 2798 /* VZDEFPRES */, 2797 /* VALDFDLQ */,
    2796 /* VALDFXMTQ */, 2789 /* VALRMTQ */, 2788 /* VALQRXMTQ */, 2785 /* VALSTCLSS */,
    2787 /* VALTRIGPR */, 2784 /* VALNMREF */, 2783 /* VALREPCLUS */, 2799 /* VALRESPRP */,
    3832 /* - */, 3831 /* - */, 2026 /* CHADEXIT */, 3824 /* CHINTQ */, 3292 /* CLUSRCVNM */,
    3291 /* CLUSRVPNM */, 3290 /* CLUSNMLNM */, 3289 /* CLUSNMPNM */, 3293 /* CLUSRGNM */,
    2034 /* CLWLDATA */, 2033 /* CLWLEXIT */, 2003 /* CMDINQ */, 3807 /* CONFGSEC */,
    2006 /* DEADQ */, 2025 /* DEFXMITQ */, 3818 /* DEFINIFILE */, 3837 /* DEFQMGR */,
    3817 /* EXECCTRL */, 3786 /* FORCEUSER */, 3813 /* HOMETERM */, 3819 /* LOGPATH */,
    3799 /* VZSQSERV */, 3812 /* VZSSSERV */, 3782 /* VZCBUILD */, 3783 /* VZVCMVC */,
    3784 /* VZVVERSION */, 3829 /* MYCONNAME */, 3785 /* PRINCIPLE */, 2014 /* DESCR */,
    2015 /* QMNAME */, 3787 /* QSGDEADQ */, 3789 /* QSGNAME */, 3838 /* - */, 3834 /* REMATCQMA */,
    3809 /* REPLYQPRFX */, 2035 /* REPOS */, 2036 /* REPOSNL */, 2050 /* SSLCRLNL */,
    2051 /* SSLCRYP */, 2049 /* SSLKEYR */, 3808 /* SUPDYNQ */, 3814 /* NSKPROC */,
    3790 /* TRIGMONQ */, 3815 /* VOLUME */, 47 /* AUTHOREV */, 3826 /* PROTOGRP */,
    3836 /* AUTOCREATE */, 3839 /* AUTOSTART */, 3825 /* AUTCHINIT */, 3830 /* AUTOLISTEN */,
    3791 /* AUTTRIGMON */, 3816 /* - */, 55 /* CHAD */, 56 /* CHADEV */, 58 /* CLWLLEN */,
    2 /* CCSID */, 31 /* CMDLEVEL */, 51 /* CONFIGEV */, 3827 /* CONNPROT */, 34 /* DISTL */,
    39 /* EXPRYINT */, 48 /* INHIBTEV */, 49 /* LOCALEV */, 3820 /* LOGSIZE */, 3822 /* LOGPRIM */,
    3821 /* LOGSEC */, 3823 /* LOGTYPE */, 11 /* MAXHANDS */, 13 /* MAXMSGL */, 14 /* MAXPRTY */,
    33 /* MAXUMSGS */, 3828 /* MYCOMPORT */, 3833 /* NOPCF */, 53 /* PERFMEV */, 32 /* PLATFORM */,
    3801 /* column CH_TACT */, 3804 /* column DLQ_DEPTH */, 3802 /* column Q_HIDEP_C */,
    3800 /* column CH_TDOUBT */, 3803 /* column Q_OPEN */, 3805 /* column STDAT_TIM */,
    3806 /* column STATUS */, 3788 /* QIGQ */, 50 /* REMOTEEV */, 3835 /* REMOTEQMGR */,
    69 /* SSLTASKS */, 52 /* STRSTPEV */, 30 /* SYNCPOINT */, 25 /* TRIGINT */, 2071 /* DNSGROUP */,
    2074 /* LU62ARM */, 2072 /* LUGROUP */, 2073 /* LUNAME */, 2075 /* TCPNAME */, 2085 /* - */,
    134 /* ACCTQ */, 100 /* ACTCHL */, 102 /* ADOPTCHK */, 103 /* ADOPTMCA */, 74 /* BRIDGEEV */,
    73 /* CHLEV */, 101 /* CHIADAPS */, 119 /* SCHINIT */, 105 /* CHIDISPS */, 117 /* TRAXSTR */,
    118 /* TRAXTBL */, 97 /* CLWLMRUC */, 96 /* CLWLPRTY */, 95 /* CLWLRANK */, 98 /* CLWLUSEQ */,
    120 /* SCMDSERV */, 99 /* CMDEV */, 106 /* DNSWLM */, 107 /* LSTRTMR */, 108 /* LU62CHL */,
    109 /* MAXCHL */, 140 /* OPORTMAX */, 110 /* OPORTMIN */, 111 /* RCVTIME */, 113 /* RCVTMIN */,
    112 /* RCVTTYPE */, 77 /* SQQMNAME */, 75 /* SSLEV */, 92 /* SSLFIPS */, 76 /* SSLRKEYC */,
    114 /* TCPCHL */, 115 /* TCPKEEP */, 116 /* TCPSTACK */, 64 /* IGQ */, 65 /* IGQAUT */,
    2041 /* IGQUSER */, 93 /* IPADDRV */, 94 /* LOGGEREV */, 124 /* MONACLS */, 122 /* MONCHL */,
    123 /* MONQ */, 136 /* ACCTONO */, 135 /* ACCTCINT */, 133 /* ACCTVZI */, 138 /* ACTIVREC */,
    137 /* ROUTEREC */, 130 /* STATACLS */, 129 /* STATCHL */, 131 /* STATINT */, 127 /* STATVZI */,
    128 /* STATQ */,
};
static_assert(std::size(kQueueManager) == 166);

// Local queue.
constexpr std::int16_t kLocalQueue[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2791 /* VALQLXMTQ */,
    2785 /* VALSTCLSS */, 2787 /* VALTRIGPR */, 2784 /* VALNMREF */, 2799 /* VALRESPRP */,
    2019 /* BOQNAME */, 3569 /* CFSTRUCT */, 2029 /* CLUSTER */, 2030 /* CLUSNL */,
    2008 /* INITQ */, 2012 /* PROCESS */, 2013 /* DESCR */, 2016 /* QUEUE */, 3583 /* STGCLASS */,
    2023 /* TRIGDATA */, 22 /* BOTHRESH */, 3568 /* CLUSDISP */, 61 /* DEFBIND */, 4 /* DEFSOPT */,
    5 /* DEFPSIST */, 6 /* DEFPRTY */, 7 /* DEFTYPE */, 34 /* DISTL */, 8 /* HARDENBO/NOHARDENBO */,
    57 /* INDXTYPE */, 9 /* GET */, 10 /* PUT */, 13 /* MAXMSGL */, 15 /* MAXDEPTH */,
    16 /* MSGDLVSQ */, 78 /* NPMCLASS */, 43 /* QDPHIEV */, 40 /* QDEPTHHI */, 44 /* QDPLOEV */,
    41 /* QDEPTHLO */, 42 /* QDPMAXEV */, 54 /* QSVCINT */, 46 /* QSVCIEV */, 20 /* TYPE */,
    3570 /* QSGDISP */, 3572 /* column AVGAPPTIME */, 3575 /* column INSIZEAVG */,
    3573 /* column AVGVZTIME */, 3574 /* column OUTSIZEAVG */, 3580 /* column QCURDEP */,
    3581 /* column CURROPEXCL */, 3576 /* column MSGSBROWSD */, 3578 /* column MSGSPUT */,
    3577 /* column MSGSREAD */, 3579 /* column QPCTFULL */, 3582 /* column QTOPENS */,
    21 /* RETINTVL */, 45 /* SCOPE */, 23 /* NOSHARE/SHARE */, 3571 /* status */,
    24 /* NOTRIGGER/TRIGGER */, 29 /* TRIGDPTH */, 26 /* TRIGMPRI */, 28 /* TRIGTYPE */,
    12 /* USAGE */, 98 /* CLWLUSEQ */, 134 /* ACCTQ */, 96 /* CLWLPRTY */, 95 /* CLWLRANK */,
    123 /* MONQ */, 128 /* STATQ */,
};
static_assert(std::size(kLocalQueue) == 69);

// Alias queue.
constexpr std::int16_t kAliasQueue[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2790 /* VALTARGQ */,
    2784 /* VALNMREF */, 2799 /* VALRESPRP */, 2002 /* TARGQ */, 2029 /* CLUSTER */,
    2030 /* CLUSNL */, 2013 /* DESCR */, 2016 /* QUEUE */, 61 /* DEFBIND */, 5 /* DEFPSIST */,
    6 /* DEFPRTY */, 9 /* GET */, 10 /* PUT */, 20 /* TYPE */, 3570 /* QSGDISP */, 45 /* SCOPE */,
    95 /* CLWLRANK */, 96 /* CLWLPRTY */,
};
static_assert(std::size(kAliasQueue) == 21);

// Remote queue.
constexpr std::int16_t kRemoteQueue[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2789 /* VALRMTQ */,
    2788 /* VALQRXMTQ */, 2784 /* VALNMREF */, 2799 /* VALRESPRP */, 2791 /* VALQLXMTQ */,
    2029 /* CLUSTER */, 2030 /* CLUSNL */, 2013 /* DESCR */, 2016 /* QUEUE */, 2017 /* RQMNAME */,
    2018 /* RNAME */, 2024 /* XMITQ */, 61 /* DEFBIND */, 5 /* DEFPSIST */, 6 /* DEFPRTY */,
    10 /* PUT */, 20 /* TYPE */, 3570 /* QSGDISP */, 45 /* SCOPE */, 95 /* CLWLRANK */,
    96 /* CLWLPRTY */,
};
static_assert(std::size(kRemoteQueue) == 24);

// Model queue.
constexpr std::int16_t kModelQueue[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2785 /* VALSTCLSS */,
    2787 /* VALTRIGPR */, 2799 /* VALRESPRP */, 2019 /* BOQNAME */, 3569 /* CFSTRUCT */,
    2008 /* INITQ */, 2012 /* PROCESS */, 2013 /* DESCR */, 2016 /* QUEUE */, 3583 /* STGCLASS */,
    2023 /* TRIGDATA */, 22 /* BOTHRESH */, 4 /* DEFSOPT */, 5 /* DEFPSIST */, 6 /* DEFPRTY */,
    7 /* DEFTYPE */, 34 /* DISTL */, 8 /* HARDENBO/NOHARDENBO */, 57 /* INDXTYPE */, 9 /* GET */,
    10 /* PUT */, 13 /* MAXMSGL */, 15 /* MAXDEPTH */, 16 /* MSGDLVSQ */, 78 /* NPMCLASS */,
    43 /* QDPHIEV */, 40 /* QDEPTHHI */, 44 /* QDPLOEV */, 41 /* QDEPTHLO */, 42 /* QDPMAXEV */,
    54 /* QSVCINT */, 46 /* QSVCIEV */, 20 /* TYPE */, 3570 /* QSGDISP */, 21 /* RETINTVL */,
    23 /* NOSHARE/SHARE */, 24 /* NOTRIGGER/TRIGGER */, 29 /* TRIGDPTH */, 26 /* TRIGMPRI */,
    28 /* TRIGTYPE */, 12 /* USAGE */, 134 /* ACCTQ */, 123 /* MONQ */, 128 /* STATQ */,
};
static_assert(std::size(kModelQueue) == 47);

// Sender and server channel.
constexpr std::int16_t kSenderServerChannel[] = {
    2813 /* AUTH */, 2794 /* VALRCVCH */, 2795 /* VALCHXMTQ */, 2815 /* MGSYSPLAT */,
    2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 3327 /* ATCHQMGR */, 3501 /* CHANNEL */,
    3311 /* column CHCURLUWID */, 3308 /* column CHLM_DTTM */, 3307 /* column CHLSTLUWID */,
    3305 /* column CHSDAT_TIM */, 3506 /* CONNAME */, 3502 /* DESCR */, 3520 /* LOCLADDR */,
    3507 /* MCANAME */, 3527 /* MCAUSER */, 3503 /* MODENAME */, 3318 /* BRLCONAU */,
    3321 /* BRLAUTH */, 3324 /* BRLENCR */, 3325 /* BRLUXPN */, 3509 /* MSGEXIT */,
    3514 /* MSGDATA */, 3518 /* PASSWORD */, 3511 /* RCVEXIT */, 3516 /* RCVDATA */,
    3508 /* SCYEXIT */, 3513 /* SCYDATA */, 3510 /* SENDEXIT */, 3515 /* SENDDATA */,
    3544 /* SSLCIPH */, 3545 /* SSLPEER */, 3504 /* TPNAME */, 3517 /* USERID */, 3505 /* XMITQ */,
    3312 /* column CHBATCMP */, 3310 /* column CHCURMSGS */, 3309 /* column CHCURSEQNO */,
    3316 /* column CHINDOUBT */, 3314 /* column CHMSGS */, 3306 /* column CHLSTSEQNO */,
    3317 /* column CHSTATUS */, 3313 /* column CHRATE */, 3315 /* column CHXMITQD */,
    3570 /* QSGDISP */, 3571 /* status */, 1567 /* BATCHHB */, 1564 /* BATCHINT */,
    1502 /* BATCHSZ */, 1511 /* CHLTYPE */, 1515 /* CONVERT */, 1503 /* DISCINT */,
    1563 /* HBINT */, 1566 /* KAINT */, 1507 /* LONGRTY */, 1506 /* LONGTMR */, 1510 /* MAXMSGL */,
    1517 /* MCATYPE */, 1562 /* NPMSPEED */, 1509 /* SEQWRAP */, 1505 /* SHORTRTY */,
    1504 /* SHORTTMR */, 1568 /* SSLCAUTH */, 1501 /* TRPTYPE */, 122 /* MONCHL */,
    1575 /* COMPHDR */, 1576 /* COMPMSG */, 129 /* STATCHL */, 1546 /* AUTOSTART */,
};
static_assert(std::size(kSenderServerChannel) == 70);

// Receiver channel.
constexpr std::int16_t kReceiverChannel[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 3501 /* CHANNEL */,
    3311 /* column CHCURLUWID */, 3308 /* column CHLM_DTTM */, 3307 /* column CHLSTLUWID */,
    3305 /* column CHSDAT_TIM */, 3502 /* DESCR */, 3527 /* MCAUSER */, 3318 /* BRLCONAU */,
    3321 /* BRLAUTH */, 3324 /* BRLENCR */, 3325 /* BRLUXPN */, 3534 /* MREXIT */,
    3535 /* MRDATA */, 3509 /* MSGEXIT */, 3514 /* MSGDATA */, 3511 /* RCVEXIT */,
    3516 /* RCVDATA */, 3508 /* SCYEXIT */, 3513 /* SCYDATA */, 3510 /* SENDEXIT */,
    3515 /* SENDDATA */, 3544 /* SSLCIPH */, 3545 /* SSLPEER */, 3312 /* column CHBATCMP */,
    3310 /* column CHCURMSGS */, 3309 /* column CHCURSEQNO */, 3316 /* column CHINDOUBT */,
    3314 /* column CHMSGS */, 3306 /* column CHLSTSEQNO */, 3317 /* column CHSTATUS */,
    3313 /* column CHRATE */, 3315 /* column CHXMITQD */, 3570 /* QSGDISP */, 3571 /* status */,
    1502 /* BATCHSZ */, 1511 /* CHLTYPE */, 1563 /* HBINT */, 1546 /* AUTOSTART */,
    1566 /* KAINT */, 1510 /* MAXMSGL */, 1544 /* MRRTY */, 1545 /* MRTMR */, 1562 /* NPMSPEED */,
    1508 /* PUTAUT */, 1509 /* SEQWRAP */, 1568 /* SSLCAUTH */, 1501 /* TRPTYPE */,
    122 /* MONCHL */, 129 /* STATCHL */, 1575 /* COMPHDR */, 1576 /* COMPMSG */,
};
static_assert(std::size(kReceiverChannel) == 54);

// Requester channel.
constexpr std::int16_t kRequesterChannel[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 3501 /* CHANNEL */,
    3311 /* column CHCURLUWID */, 3308 /* column CHLM_DTTM */, 3307 /* column CHLSTLUWID */,
    3305 /* column CHSDAT_TIM */, 3506 /* CONNAME */, 3502 /* DESCR */, 3520 /* LOCLADDR */,
    3507 /* MCANAME */, 3527 /* MCAUSER */, 3503 /* MODENAME */, 3318 /* BRLCONAU */,
    3321 /* BRLAUTH */, 3324 /* BRLENCR */, 3325 /* BRLUXPN */, 3534 /* MREXIT */,
    3535 /* MRDATA */, 3509 /* MSGEXIT */, 3514 /* MSGDATA */, 3518 /* PASSWORD */,
    3511 /* RCVEXIT */, 3516 /* RCVDATA */, 3508 /* SCYEXIT */, 3513 /* SCYDATA */,
    3510 /* SENDEXIT */, 3515 /* SENDDATA */, 3544 /* SSLCIPH */, 3545 /* SSLPEER */,
    3504 /* TPNAME */, 3517 /* USERID */, 3312 /* column CHBATCMP */, 3310 /* column CHCURMSGS */,
    3309 /* column CHCURSEQNO */, 3316 /* column CHINDOUBT */, 3314 /* column CHMSGS */,
    3306 /* column CHLSTSEQNO */, 3317 /* column CHSTATUS */, 3313 /* column CHRATE */,
    3315 /* column CHXMITQD */, 3570 /* QSGDISP */, 3571 /* status */, 1502 /* BATCHSZ */,
    1511 /* CHLTYPE */, 1563 /* HBINT */, 1546 /* AUTOSTART */, 1566 /* KAINT */,
    1510 /* MAXMSGL */, 1517 /* MCATYPE */, 1544 /* MRRTY */, 1545 /* MRTMR */, 1562 /* NPMSPEED */,
    1508 /* PUTAUT */, 1509 /* SEQWRAP */, 1568 /* SSLCAUTH */, 1501 /* TRPTYPE */,
    122 /* MONCHL */, 129 /* STATCHL */, 1575 /* COMPHDR */, 1576 /* COMPMSG */,
};
static_assert(std::size(kRequesterChannel) == 62);

// Server-connection channel.
constexpr std::int16_t kServerConnectionChannel[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 3501 /* CHANNEL */,
    3311 /* column CHCURLUWID */, 3308 /* column CHLM_DTTM */, 3307 /* column CHLSTLUWID */,
    3305 /* column CHSDAT_TIM */, 3502 /* DESCR */, 3527 /* MCAUSER */, 3318 /* BRLCONAU */,
    3321 /* BRLAUTH */, 3319 /* BRLAURCV */, 3320 /* BRLAUSND */, 3324 /* BRLENCR */,
    3322 /* BRLRECV */, 3323 /* BRLSEND */, 3325 /* BRLUXPN */, 3509 /* MSGEXIT */,
    3514 /* MSGDATA */, 3511 /* RCVEXIT */, 3516 /* RCVDATA */, 3508 /* SCYEXIT */,
    3513 /* SCYDATA */, 3510 /* SENDEXIT */, 3515 /* SENDDATA */, 3544 /* SSLCIPH */,
    3545 /* SSLPEER */, 3312 /* column CHBATCMP */, 3310 /* column CHCURMSGS */,
    3309 /* column CHCURSEQNO */, 3316 /* column CHINDOUBT */, 3314 /* column CHMSGS */,
    3306 /* column CHLSTSEQNO */, 3317 /* column CHSTATUS */, 3313 /* column CHRATE */,
    3315 /* column CHXMITQD */, 3570 /* QSGDISP */, 3571 /* status */, 1511 /* CHLTYPE */,
    1563 /* HBINT */, 1546 /* AUTOSTART */, 1566 /* KAINT */, 1510 /* MAXMSGL */, 1508 /* PUTAUT */,
    1568 /* SSLCAUTH */, 1501 /* TRPTYPE */, 122 /* MONCHL */, 1575 /* COMPHDR */,
    1503 /* DISCINT */, 1576 /* COMPMSG */, 3504 /* TPNAME */,
};
static_assert(std::size(kServerConnectionChannel) == 52);

// Client-connection channel.
constexpr std::int16_t kClientConnectionChannel[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 2015 /* QMNAME */,
    3501 /* CHANNEL */, 3506 /* CONNAME */, 3502 /* DESCR */, 3520 /* LOCLADDR */,
    3503 /* MODENAME */, 3318 /* BRLCONAU */, 3321 /* BRLAUTH */, 3319 /* BRLAURCV */,
    3320 /* BRLAUSND */, 3324 /* BRLENCR */, 3322 /* BRLRECV */, 3323 /* BRLSEND */,
    3325 /* BRLUXPN */, 3518 /* PASSWORD */, 3511 /* RCVEXIT */, 3516 /* RCVDATA */,
    3508 /* SCYEXIT */, 3513 /* SCYDATA */, 3510 /* SENDEXIT */, 3515 /* SENDDATA */,
    3544 /* SSLCIPH */, 3545 /* SSLPEER */, 3504 /* TPNAME */, 3517 /* USERID */,
    3570 /* QSGDISP */, 1511 /* CHLTYPE */, 1563 /* HBINT */, 1566 /* KAINT */, 1510 /* MAXMSGL */,
    1501 /* TRPTYPE */, 122 /* MONCHL */, 1575 /* COMPHDR */, 1576 /* COMPMSG */,
};
static_assert(std::size(kClientConnectionChannel) == 37);

// Cluster-sender channel.
constexpr std::int16_t kClusterSenderChannel[] = {
    2794 /* VALRCVCH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2784 /* VALNMREF */,
    2799 /* VALRESPRP */, 2029 /* CLUSTER */, 2030 /* CLUSNL */, 3327 /* ATCHQMGR */,
    3501 /* CHANNEL */, 3311 /* column CHCURLUWID */, 3308 /* column CHLM_DTTM */,
    3307 /* column CHLSTLUWID */, 3305 /* column CHSDAT_TIM */, 3506 /* CONNAME */,
    3502 /* DESCR */, 3520 /* LOCLADDR */, 3507 /* MCANAME */, 3527 /* MCAUSER */,
    3503 /* MODENAME */, 3318 /* BRLCONAU */, 3321 /* BRLAUTH */, 3324 /* BRLENCR */,
    3325 /* BRLUXPN */, 3509 /* MSGEXIT */, 3514 /* MSGDATA */, 3518 /* PASSWORD */,
    3511 /* RCVEXIT */, 3516 /* RCVDATA */, 3508 /* SCYEXIT */, 3513 /* SCYDATA */,
    3510 /* SENDEXIT */, 3515 /* SENDDATA */, 3544 /* SSLCIPH */, 3545 /* SSLPEER */,
    3504 /* TPNAME */, 3517 /* USERID */, 3312 /* column CHBATCMP */, 3310 /* column CHCURMSGS */,
    3309 /* column CHCURSEQNO */, 3316 /* column CHINDOUBT */, 3314 /* column CHMSGS */,
    3306 /* column CHLSTSEQNO */, 3317 /* column CHSTATUS */, 3313 /* column CHRATE */,
    3315 /* column CHXMITQD */, 3570 /* QSGDISP */, 3571 /* status */, 1567 /* BATCHHB */,
    1564 /* BATCHINT */, 1502 /* BATCHSZ */, 1511 /* CHLTYPE */, 1515 /* CONVERT */,
    1503 /* DISCINT */, 1563 /* HBINT */, 1566 /* KAINT */, 1507 /* LONGRTY */, 1506 /* LONGTMR */,
    1510 /* MAXMSGL */, 1517 /* MCATYPE */, 1562 /* NPMSPEED */, 1509 /* SEQWRAP */,
    1505 /* SHORTRTY */, 1504 /* SHORTTMR */, 1501 /* TRPTYPE */, 1577 /* CLWLRANK */,
    1578 /* CLWLPRTY */, 1579 /* CLWLWGHT */, 122 /* MONCHL */, 1575 /* COMPHDR */,
    1576 /* COMPMSG */, 129 /* STATCHL */,
};
static_assert(std::size(kClusterSenderChannel) == 71);

// Cluster-receiver channel.
constexpr std::int16_t kClusterReceiverChannel[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2784 /* VALNMREF */, 2799 /* VALRESPRP */,
    2029 /* CLUSTER */, 2030 /* CLUSNL */, 3501 /* CHANNEL */, 3311 /* column CHCURLUWID */,
    3308 /* column CHLM_DTTM */, 3307 /* column CHLSTLUWID */, 3305 /* column CHSDAT_TIM */,
    3506 /* CONNAME */, 3502 /* DESCR */, 3520 /* LOCLADDR */, 3527 /* MCAUSER */,
    3503 /* MODENAME */, 3318 /* BRLCONAU */, 3321 /* BRLAUTH */, 3324 /* BRLENCR */,
    3325 /* BRLUXPN */, 3534 /* MREXIT */, 3535 /* MRDATA */, 3509 /* MSGEXIT */,
    3514 /* MSGDATA */, 3511 /* RCVEXIT */, 3516 /* RCVDATA */, 3508 /* SCYEXIT */,
    3513 /* SCYDATA */, 3510 /* SENDEXIT */, 3515 /* SENDDATA */, 3544 /* SSLCIPH */,
    3545 /* SSLPEER */, 3504 /* TPNAME */, 3312 /* column CHBATCMP */, 3310 /* column CHCURMSGS */,
    3309 /* column CHCURSEQNO */, 3316 /* column CHINDOUBT */, 3314 /* column CHMSGS */,
    3306 /* column CHLSTSEQNO */, 3317 /* column CHSTATUS */, 3313 /* column CHRATE */,
    3315 /* column CHXMITQD */, 3568 /* CLUSDISP */, 3570 /* QSGDISP */, 3571 /* status */,
    1567 /* BATCHHB */, 1564 /* BATCHINT */, 1502 /* BATCHSZ */, 1511 /* CHLTYPE */,
    1515 /* CONVERT */, 1503 /* DISCINT */, 1563 /* HBINT */, 1566 /* KAINT */, 1507 /* LONGRTY */,
    1506 /* LONGTMR */, 1510 /* MAXMSGL */, 1517 /* MCATYPE */, 1544 /* MRRTY */, 1545 /* MRTMR */,
    1565 /* NETPRTY */, 1562 /* NPMSPEED */, 1508 /* PUTAUT */, 1509 /* SEQWRAP */,
    1505 /* SHORTRTY */, 1504 /* SHORTTMR */, 1568 /* SSLCAUTH */, 1501 /* TRPTYPE */,
    1577 /* CLWLRANK */, 1578 /* CLWLPRTY */, 1579 /* CLWLWGHT */, 122 /* MONCHL */,
    1575 /* COMPHDR */, 1576 /* COMPMSG */, 129 /* STATCHL */,
};
static_assert(std::size(kClusterReceiverChannel) == 74);

// Process.
constexpr std::int16_t kProcess[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2792 /* VALPRQREF */,
    2799 /* VALRESPRP */, 2001 /* APPLICID */, 2007 /* ENVRDATA */, 2011 /* DESCR */,
    2012 /* PROCESS */, 2021 /* USERDATA */, 1 /* APPLTYPE */, 3570 /* QSGDISP */,
};
static_assert(std::size(kProcess) == 12);

// Namelist.
constexpr std::int16_t kNamelist[] = {
    2813 /* AUTH */, 2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2793 /* VALNMQNAM */,
    2799 /* VALRESPRP */, 4094 /* DESCR */, 4095 /* NAMELIST */, 4093 /* NAMES */, 72 /* NLTYPE */,
    3570 /* QSGDISP */,
};
static_assert(std::size(kNamelist) == 10);

// Storage class.
constexpr std::int16_t kStorageClass[] = {
    2815 /* MGSYSPLAT */, 2814 /* VZCAPLVL */, 2799 /* VALRESPRP */, 4078 /* DESCR */,
    4079 /* STGCLASS */, 4077 /* PSID */, 3570 /* QSGDISP */, 4076 /* XCFGNAME */,
    4075 /* XCFMNAME */,
};
static_assert(std::size(kStorageClass) == 9);

// Authentication information.
constexpr std::int16_t kAuthInfo[] = {
    2799 /* VALRESPRP */, 2053 /* CONNAME */, 2046 /* DESCR */, 2045 /* AUTHINFO */,
    2048 /* LDAPPWD */, 2047 /* LDAPUSER */, 66 /* AUTHTYPE */, 3570 /* QSGDISP */,
};
static_assert(std::size(kAuthInfo) == 8);

// Coupling-facility structure.
constexpr std::int16_t kCFStruct[] = {
    2799 /* VALRESPRP */, 2052 /* DESCR */, 2039 /* CFSTRUCT */, 70 /* CFLEVEL */, 71 /* RECOVER */,
};
static_assert(std::size(kCFStruct) == 5);

// Listener.
constexpr std::int16_t kListener[] = {
    2813 /* AUTH */, 2799 /* VALRESPRP */, 3552 /* ADDR */, 3555 /* DESCR */, 3554 /* LISTENER */,
    3521 /* LOCLNAME */, 3504 /* TPNAME */, 1519 /* ADAPTER */, 1602 /* BACKLOG */,
    1501 /* TRPTYPE */, 1520 /* COMMANDS */, 1601 /* CONTROL */, 1513 /* NTBNAMES */,
    1522 /* PORT */, 1518 /* SESSIONS */, 1521 /* SOCKET */,
};
static_assert(std::size(kListener) == 16);

// Service.
constexpr std::int16_t kService[] = {
    2799 /* VALRESPRP */, 2078 /* DESCR */, 2077 /* SERVICE */, 2079 /* STARTCMD */,
    2080 /* STARTARG */, 2081 /* STOPCMD */, 2082 /* STOPARG */, 2083 /* STDOUT */,
    2084 /* STDERR */, 139 /* CONTROL */, 121 /* SERVTYPE */,
};
static_assert(std::size(kService) == 11);

// Managed cluster.
constexpr std::int16_t kManagedCluster[] = {
    2782 /* VALCLUSREP */, 2779 /* VALCQCONFL */, 2780 /* VALCQRESID */, 2781 /* VALCQMCONN */,
    2799 /* VALRESPRP */, 3292 /* CLUSRCVNM */, 3291 /* CLUSRVPNM */, 3295 /* CLUSDESC */,
    2029 /* CLUSTER */, 3293 /* CLUSRGNM */, 3294 /* CLUSDFPROT */,
};
static_assert(std::size(kManagedCluster) == 11);

// Cluster membership.
constexpr std::int16_t kClusterMembership[] = {
    2781 /* VALCQMCONN */, 2799 /* VALRESPRP */, 3275 /* CLUSMGACN */, 3278 /* CLUSCNQMGR */,
    3277 /* CLUSCQMDSC */, 3279 /* CLUSMGREP */, 2015 /* QMNAME */,
};
static_assert(std::size(kClusterMembership) == 7);

// Cluster queue.
constexpr std::int16_t kClusterQueue[] = {
    2791 /* VALQLXMTQ */, 2785 /* VALSTCLSS */, 2787 /* VALTRIGPR */, 2779 /* VALCQCONFL */,
    2780 /* VALCQRESID */, 2784 /* VALNMREF */, 2799 /* VALRESPRP */, 2019 /* BOQNAME */,
    3263 /* CLUSRESMGR */, 2008 /* INITQ */, 2012 /* PROCESS */, 2013 /* DESCR */, 2016 /* QUEUE */,
    3583 /* STGCLASS */, 2023 /* TRIGDATA */, 22 /* BOTHRESH */, 4 /* DEFSOPT */, 5 /* DEFPSIST */,
    6 /* DEFPRTY */, 34 /* DISTL */, 8 /* HARDENBO/NOHARDENBO */, 57 /* INDXTYPE */, 9 /* GET */,
    10 /* PUT */, 13 /* MAXMSGL */, 15 /* MAXDEPTH */, 16 /* MSGDLVSQ */, 43 /* QDPHIEV */,
    40 /* QDEPTHHI */, 44 /* QDPLOEV */, 41 /* QDEPTHLO */, 42 /* QDPMAXEV */, 54 /* QSVCINT */,
    46 /* QSVCIEV */, 20 /* TYPE */, 21 /* RETINTVL */, 45 /* SCOPE */, 23 /* NOSHARE/SHARE */,
    24 /* NOTRIGGER/TRIGGER */, 29 /* TRIGDPTH */, 26 /* TRIGMPRI */, 28 /* TRIGTYPE */,
    12 /* USAGE */,
};
static_assert(std::size(kClusterQueue) == 43);

// clang-format on

}  // namespace vz_possible_attributes

int CMVZAttributes::getNumQueueManagerAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kQueueManager));
}
const std::int16_t* CMVZAttributes::getQueueManagerAttributes() {
  return vz_possible_attributes::kQueueManager;
}
int CMVZAttributes::getNumQueueAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kLocalQueue));
}
const std::int16_t* CMVZAttributes::getQueueAttributes() {
  return vz_possible_attributes::kLocalQueue;
}
int CMVZAttributes::getNumAliasQueueAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kAliasQueue));
}
const std::int16_t* CMVZAttributes::getAliasQueueAttributes() {
  return vz_possible_attributes::kAliasQueue;
}
int CMVZAttributes::getNumRemoteQueueAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kRemoteQueue));
}
const std::int16_t* CMVZAttributes::getRemoteQueueAttributes() {
  return vz_possible_attributes::kRemoteQueue;
}
int CMVZAttributes::getNumModelQueueAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kModelQueue));
}
const std::int16_t* CMVZAttributes::getModelQueueAttributes() {
  return vz_possible_attributes::kModelQueue;
}
int CMVZAttributes::getNumChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kSenderServerChannel));
}
const std::int16_t* CMVZAttributes::getChannelAttributes() {
  return vz_possible_attributes::kSenderServerChannel;
}
int CMVZAttributes::getNumRcvrChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kReceiverChannel));
}
const std::int16_t* CMVZAttributes::getRcvrChannelAttributes() {
  return vz_possible_attributes::kReceiverChannel;
}
int CMVZAttributes::getNumRqstrChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kRequesterChannel));
}
const std::int16_t* CMVZAttributes::getRqstrChannelAttributes() {
  return vz_possible_attributes::kRequesterChannel;
}
int CMVZAttributes::getNumSvrConnChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kServerConnectionChannel));
}
const std::int16_t* CMVZAttributes::getSvrConnChannelAttributes() {
  return vz_possible_attributes::kServerConnectionChannel;
}
int CMVZAttributes::getNumClntConnChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kClientConnectionChannel));
}
const std::int16_t* CMVZAttributes::getClntConnChannelAttributes() {
  return vz_possible_attributes::kClientConnectionChannel;
}
int CMVZAttributes::getNumClusSdrChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kClusterSenderChannel));
}
const std::int16_t* CMVZAttributes::getClusSdrChannelAttributes() {
  return vz_possible_attributes::kClusterSenderChannel;
}
int CMVZAttributes::getNumClusRcvrChannelAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kClusterReceiverChannel));
}
const std::int16_t* CMVZAttributes::getClusRcvrChannelAttributes() {
  return vz_possible_attributes::kClusterReceiverChannel;
}
int CMVZAttributes::getNumProcessAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kProcess));
}
const std::int16_t* CMVZAttributes::getProcessAttributes() {
  return vz_possible_attributes::kProcess;
}
int CMVZAttributes::getNumNamelistAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kNamelist));
}
const std::int16_t* CMVZAttributes::getNamelistAttributes() {
  return vz_possible_attributes::kNamelist;
}
int CMVZAttributes::getNumStgClassAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kStorageClass));
}
const std::int16_t* CMVZAttributes::getStgClassAttributes() {
  return vz_possible_attributes::kStorageClass;
}
int CMVZAttributes::getNumAuthInfoAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kAuthInfo));
}
const std::int16_t* CMVZAttributes::getAuthInfoAttributes() {
  return vz_possible_attributes::kAuthInfo;
}
int CMVZAttributes::getNumCFStructAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kCFStruct));
}
const std::int16_t* CMVZAttributes::getCFStructAttributes() {
  return vz_possible_attributes::kCFStruct;
}
int CMVZAttributes::getNumListenerAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kListener));
}
const std::int16_t* CMVZAttributes::getListenerAttributes() {
  return vz_possible_attributes::kListener;
}
int CMVZAttributes::getNumServiceAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kService));
}
const std::int16_t* CMVZAttributes::getServiceAttributes() {
  return vz_possible_attributes::kService;
}
int CMVZAttributes::getNumClusterAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kManagedCluster));
}
const std::int16_t* CMVZAttributes::getClusterAttributes() {
  return vz_possible_attributes::kManagedCluster;
}
int CMVZAttributes::getNumClusterQmgrAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kClusterMembership));
}
const std::int16_t* CMVZAttributes::getClusterQmgrAttributes() {
  return vz_possible_attributes::kClusterMembership;
}
int CMVZAttributes::getNumClusterQueueAttributes() {
  return static_cast<int>(std::size(vz_possible_attributes::kClusterQueue));
}
const std::int16_t* CMVZAttributes::getClusterQueueAttributes() {
  return vz_possible_attributes::kClusterQueue;
}

void CMVZAttributes::returnAttributes(int* out, std::int16_t applicationId, int commonCount,
                                      const std::int16_t* common, int listCount,
                                      const std::int16_t* list) {
  for (int i = 0; i < commonCount; ++i) *out++ = common[i];
  for (int i = 0; i < listCount; ++i)
    *out++ = CMAttributeKey(list[i], applicationId).getFullAttrKey();
}

void CMVZAttributes::returnAttributes2(int* out, std::int16_t applicationId, int commonCount,
                                       const int* common, int listCount, const std::int16_t* list) {
  // A prototype base answers bare framework numbers; its keys are kept as numbers alone.
  for (int i = 0; i < commonCount; ++i) *out++ = static_cast<std::int16_t>(common[i]);
  for (int i = 0; i < listCount; ++i)
    *out++ = CMAttributeKey(list[i], applicationId).getFullAttrKey();
}
