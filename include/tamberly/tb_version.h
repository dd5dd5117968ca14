/* The system's version as its modules print it in their start-up lines. */
#ifndef TAMBERLY_TB_VERSION_H
#define TAMBERLY_TB_VERSION_H

#define TB_VERSION_TEXT "6.5.0 Build 38"
#define TB_VERSION_TEXT_W u"6.5.0 Build 38"

#endif
