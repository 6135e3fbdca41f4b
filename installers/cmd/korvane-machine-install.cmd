@echo off
rem For deployment tools that install as SYSTEM or an administrator
rem (ConfigMgr, Intune): copies the programs and the add-in's files from this
rem script's folder to %ProgramFiles%\Korvane and registers the add-in for all
rem users. Ends with 0 when the deployment succeeded (also when no Revit is
rem installed yet, or Revit runs), 1603 (a failed installation) otherwise.
rem The program's log: %TEMP%\korvane-setup.log.
setlocal
rem A variable of that name would hide the exit codes.
set "ERRORLEVEL="
set "KORVANE_HOME=%ProgramW6432%"
if not defined KORVANE_HOME set "KORVANE_HOME=%ProgramFiles%"
set "KORVANE_HOME=%KORVANE_HOME%\Korvane"
if not exist "%KORVANE_HOME%" mkdir "%KORVANE_HOME%"
rem The programs and scripts, the icon, and the assemblies of every Revit
rem version (Kestrun2021.dll and on). Each copy is tested on its own line:
rem Wine's cmd takes "||" as always true.
set "KORVANE_MISSING="
for %%F in (korvane-register.exe korvane-unregister.exe korvane-register.cmd korvane-unregister.cmd export.png) do (
  copy /y "%~dp0%%F" "%KORVANE_HOME%\" >nul
  if errorlevel 1 set "KORVANE_MISSING=%%F"
)
copy /y "%~dp0Kestrun20*.dll" "%KORVANE_HOME%\" >nul
if errorlevel 1 set "KORVANE_MISSING=Kestrun20*.dll"
if defined KORVANE_MISSING echo Korvane: %KORVANE_MISSING% could not be copied to %KORVANE_HOME%.& exit /b 1603
call "%KORVANE_HOME%\korvane-register.cmd" /allusers "/log=%TEMP%\korvane-setup.log"
if %ERRORLEVEL% NEQ 0 echo Korvane: see %TEMP%\korvane-setup.log.& exit /b 1603
exit /b 0
