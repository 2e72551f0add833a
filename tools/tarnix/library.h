// SPDX-License-Identifier: MIT
// The library the tool drives, chosen at start: libtarnix for the real board or
// libtarnix_sim for the simulated one. Both export the same names, so one program cannot
// link both; the tool loads the chosen one and calls it through a table of function
// pointers that one list below generates.
#pragma once

#include <string>

#include "simboard.h"
#include "simscene.h"
#include "simservo.h"
#include "simtrace.h"
#include "simview.h"
#include "tarnix.h"

namespace tarnix::tool {

// Every library function the tool calls: X(name).
#define TARNIX_TOOL_LIBRARY_CALLS(X) \
  X(tarnix_GetErrCode)               \
  X(tarnix_GetErrMsg)                \
  X(err_SetMsg)                      \
  X(tarnix_SetVTVer)                 \
  X(tarnix_GetVTVer)                 \
  X(err_SetLogFile)                  \
  X(timer_nowtime)                   \
  X(delay_ms)                        \
  X(delay_us)                        \
  X(io_Init)                         \
  X(io_Close)                        \
  X(io_CpuID)                        \
  X(io_GetCPUCLK)                    \
  X(io_GetDRAMCLK)                   \
  X(pwm_Init)                        \
  X(pwm_Close)                       \
  X(pwm_NumCh)                       \
  X(i2c_Init2)                       \
  X(i2c_InitSW2)                     \
  X(i2c_Close)                       \
  X(i2c_SetSpeed)                    \
  X(i2cmaster_Start)                 \
  X(i2cmaster_Write)                 \
  X(i2cmaster_WriteLast)             \
  X(i2cmaster_Read1)                 \
  X(i2cmaster_ReadLast)              \
  X(i2cmaster_SetRestart)            \
  X(spi_Init)                        \
  X(spi_InitSW)                      \
  X(spi_Close)                       \
  X(spi_CloseSW)                     \
  X(ad79x8_InitializeMCH)            \
  X(ad79x8_Close)                    \
  X(ad7908_ReadChannel)              \
  X(ad7918_ReadChannel)              \
  X(ad7928_ReadChannel)              \
  X(ad7908_ReadMCH2)                 \
  X(ad7918_ReadMCH2)                 \
  X(ad7928_ReadMCH2)                 \
  X(rcservo_SetServo)                \
  X(rcservo_Init)                    \
  X(rcservo_Close)                   \
  X(rcservo_ReadPositions)           \
  X(rcservo_EnterPlayMode_NOFB)      \
  X(rcservo_EnterCaptureMode)        \
  X(rcservo_SetAction)               \
  X(rcservo_PlayAction)              \
  X(rcservo_StopAction)              \
  X(rcservo_GetAction)               \
  X(rcservo_EnterPWMMode)            \
  X(rcservo_SendPWM)                 \
  X(rcservo_CheckPWM)                \
  X(rcservo_IsPWMCompleted)          \
  X(rcservo_StopPWM)                 \
  X(rcservo_OutPin)                  \
  X(rcservo_InPin)                   \
  X(com_Init)                        \
  X(com_Close)                       \
  X(com_SetBaud)                     \
  X(com_SetFormat)                   \
  X(com_Send)                        \
  X(com_FlushWFIFO)                  \
  X(com_Receive)                     \
  X(com_QueryRFIFO)                  \
  X(com_ServoTRX)

// What only the simulator variant has: the scene and the traces.
#define TARNIX_TOOL_SIMULATOR_CALLS(X) \
  X(simscene_Load)                     \
  X(simscene_LoadDefault)              \
  X(simscene_Error)                    \
  X(simtrace_Add)                      \
  X(simtrace_SetTimescale)             \
  X(simtrace_Start)                    \
  X(simtrace_Stop)                     \
  X(simservo_PinWire)                  \
  X(simview_Start)                     \
  X(simview_Stop)                      \
  X(simview_Error)

struct Library {
#define TARNIX_TOOL_POINTER(name) decltype(&::name) name = nullptr;
  TARNIX_TOOL_LIBRARY_CALLS(TARNIX_TOOL_POINTER)
  TARNIX_TOOL_SIMULATOR_CALLS(TARNIX_TOOL_POINTER)
#undef TARNIX_TOOL_POINTER
  bool simulated = false;
  std::string path;  // the file that was loaded
};

// Loads libtarnix_sim (simulated) or libtarnix, looking next to the tool, in its ../lib,
// then where the dynamic loader looks. False with the reason in `why`; a library that
// lacks one of the listed functions is refused too.
bool load_library(bool simulated, Library& lib, std::string& why);

}  // namespace tarnix::tool
