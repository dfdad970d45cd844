/*
 * state.cpp: the process-wide state declared in core.h.  Every variable
 * starts zero (or none) as the program starts; the operations of each
 * subsystem fill and use them.  Kept in one portable file so that the host
 * tests link the same definitions as the stub.
 */
#include "core.h"

/* Texts obtained at start-up, and the running executable's path. */
char *DescriptionText;
char *CustomCaption;
char *CommandText;
char *SilentCommandText;
const char *CommandArguments = "";
char *InfoSwitchText;
char *InfoText;
char *MessageBuffer;
char *StartupText;
char ModulePath[PATH_TEXT_SIZE];

int AutoMode;
int WaitMode;
int RunMode = RUN_ATTENDED;
int ExitCode = EXIT_USER_CANCELLED;

uint8_t *CatalogBuffer;

/* Archive input. */
uint8_t *InputBuffer;
int Spanned;
int VolumeExe;
int Split;
uint16_t CurrentDisk;

char MemberName[NAME_SIZE];
char OutputName[NAME_SIZE];
uint32_t LocalHeadersSeen;

uint8_t LocalSignature[4];
uint8_t DescriptorSignature[4];
uint8_t CentralSignature[4];
uint8_t EndSignature[4];
uint8_t MarkerSignature[4];
uint8_t Zip64EndSignature[4];
uint8_t Zip64LocatorSignature[4];

/* Progress of the run, and its front end. */
void ShowNothing() {}
void ShowNoText(const char *) {}
static int NeverStop()
{
    return 0;
}
const InstallFrontEnd NoFrontEnd = {ShowNothing, ShowNothing, NeverStop, ShowNothing, ShowNoText, ShowNothing};
const InstallFrontEnd *FrontEnd = &NoFrontEnd;
uint8_t *OutputBuffer;
uint64_t BytesWritten;
uint64_t LastMeterMark;
int MeterShown;
int Extracting;

/* The decoder's output area. */
uint8_t *InflateWindow;

char ExtractFolder[PATH_TEXT_SIZE];
