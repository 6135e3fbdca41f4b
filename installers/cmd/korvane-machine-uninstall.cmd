@echo off
rem For deployment tools that uninstall as SYSTEM or an administrator
rem (Intune, ConfigMgr): takes the add-in out for all users and from every
rem user's profile, with the programs of this script's folder, and removes
rem %ProgramFiles%\Korvane. Ends with
rem   0     uninstalled (also when nothing was installed, or Revit runs and
rem         must be restarted);
rem   1618  Revit holds an installed file: nothing changed, try later;
rem   1603  failed: the installed files are kept.
rem The log: %SystemRoot%\Logs\Software\korvane-machine.log.
setlocal
rem A variable of that name would hide the exit codes.
set "ERRORLEVEL="
set "KORVANE_PACKAGE=%~dp0"
rem The package's release, for the log.
set "KORVANE_RELEASE="
if exist "%KORVANE_PACKAGE%korvane.release" set /p KORVANE_RELEASE=<"%KORVANE_PACKAGE%korvane.release"
set "KORVANE_HOME=%ProgramW6432%"
if not defined KORVANE_HOME set "KORVANE_HOME=%ProgramFiles%"
set "KORVANE_HOME=%KORVANE_HOME%\Korvane"
set "KORVANE_LOG=%SystemRoot%\Logs\Software\korvane-machine.log"
if not exist "%SystemRoot%\Logs\Software\" mkdir "%SystemRoot%\Logs\Software"
call :say uninstalling %KORVANE_HOME%
rem A file Revit holds can't be removed: tell before anything changes.
set "KORVANE_HELD="
if exist "%KORVANE_HOME%\" for /f "delims=" %%F in ('dir /b /a-d "%KORVANE_HOME%"') do call :held "%%F"
if defined KORVANE_HELD call :say %KORVANE_HELD% is in use: close Revit and try again; nothing is changed& exit /b 1618
call "%KORVANE_PACKAGE%korvane-unregister.cmd" /allusers "/log=%KORVANE_LOG%"
if %ERRORLEVEL% NEQ 0 call :say the add-in could not be taken out for all users; the files are kept& exit /b 1603
rem One user's folders never block the machine's uninstall.
call "%KORVANE_PACKAGE%korvane-unregister.cmd" /allprofiles "/log=%KORVANE_LOG%" >nul
if %ERRORLEVEL% NEQ 0 call :say the add-in could not be taken out of some user's profile: a copy the user registered there may hide the machine's. The uninstall goes on; the lines above name each profile
if exist "%KORVANE_HOME%\" rmdir /s /q "%KORVANE_HOME%"
if exist "%KORVANE_HOME%\" call :say %KORVANE_HOME% could not be removed& exit /b 1603
call :say uninstalled
exit /b 0

rem Sets KORVANE_HELD when the installed file %1 can't be opened for writing:
rem nothing appended to it, which changes no byte. ("+,," would, in Wine's
rem cmd: it writes the file twice over into the current folder.)
:held
copy /b "%KORVANE_HOME%\%~1"+nul "%KORVANE_HOME%\%~1" >nul 2>&1
if errorlevel 1 set "KORVANE_HELD=%KORVANE_HOME%\%~1"
exit /b 0

:say
echo Korvane: %*.
echo %DATE% %TIME% korvane-machine-uninstall %KORVANE_RELEASE%: %* >>"%KORVANE_LOG%"
exit /b 0
