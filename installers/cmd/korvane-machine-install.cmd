@echo off
rem For deployment tools that install as SYSTEM or an administrator
rem (Intune, ConfigMgr): copies the programs and the add-in's files from this
rem script's folder to %ProgramFiles%\Korvane, takes out the add-in each user
rem registered for themselves, and registers it for all users. Ends with
rem   0     installed (also when no Revit is installed yet, or Revit runs and
rem         must be restarted);
rem   1618  Revit holds a file that must change: nothing changed, try later;
rem   1603  failed: nothing of this installation is left; a failed upgrade
rem         leaves the earlier installation as it was.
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
rem The programs and scripts, the icon, the assemblies of every Revit version,
rem as the manifests name them, and the release the detection scripts read.
set "KORVANE_FILES=korvane-register.exe korvane-unregister.exe korvane-register.cmd korvane-unregister.cmd export.png korvane.release Kestrun2021.dll Kestrun2022.dll Kestrun2023.dll Kestrun2024.dll Kestrun2025.dll Kestrun2026.dll"
call :say installing from %KORVANE_PACKAGE% into %KORVANE_HOME%
rem A whole package, or nothing.
set "KORVANE_MISSING="
for %%F in (%KORVANE_FILES%) do if not exist "%KORVANE_PACKAGE%%%F" set "KORVANE_MISSING=%%F"
if defined KORVANE_MISSING call :say the package lacks %KORVANE_MISSING%: nothing is installed& exit /b 1603
rem A file Revit holds can't be replaced: tell before anything changes.
set "KORVANE_HELD="
for %%F in (%KORVANE_FILES%) do call :held %%F
if defined KORVANE_HELD call :say %KORVANE_HELD% is in use: close Revit and try again; nothing is changed& exit /b 1618
rem An upgrade keeps the earlier installation's files aside until it is
rem registered.
set "KORVANE_EARLIER="
set "KORVANE_FAILED="
if exist "%KORVANE_HOME%\korvane-register.exe" set "KORVANE_EARLIER=%KORVANE_HOME%.earlier"
if defined KORVANE_EARLIER call :keep_aside
if defined KORVANE_FAILED call :say the earlier installation could not be kept aside in %KORVANE_EARLIER%; nothing is changed& rmdir /s /q "%KORVANE_EARLIER%" 2>nul& exit /b 1603
if not exist "%KORVANE_HOME%\" mkdir "%KORVANE_HOME%"
set "KORVANE_FAILED="
for %%F in (%KORVANE_FILES%) do call :copy %%F
if defined KORVANE_FAILED call :say %KORVANE_FAILED% could not be copied to %KORVANE_HOME%& goto undo
rem A user's own copy would hide the machine's, or load twice; one user's
rem folders never block the machine's install.
call "%KORVANE_HOME%\korvane-unregister.cmd" /allprofiles "/log=%KORVANE_LOG%" >nul
if %ERRORLEVEL% NEQ 0 call :say the add-in could not be taken out of some user's profile: a copy the user registered there may hide the machine's. The install goes on; the lines above name each profile
rem The program itself, not its wrapper: a failed registration must leave
rem the earlier installation's manifests, which name the same files.
"%KORVANE_HOME%\korvane-register.exe" /allusers "/log=%KORVANE_LOG%"
set KORVANE_CODE=%ERRORLEVEL%
if %KORVANE_CODE% EQU 0 call :say the add-in is registered for all users
if %KORVANE_CODE% EQU -3 call :say the add-in is registered for all users. Restart Revit to load it& set KORVANE_CODE=0
if %KORVANE_CODE% EQU -2 call :say no Revit 2021 to 2026 for all users: nothing to register& set KORVANE_CODE=0
if %KORVANE_CODE% NEQ 0 goto not_registered
if defined KORVANE_EARLIER rmdir /s /q "%KORVANE_EARLIER%"
call :say installed
exit /b 0

rem Outside an "if": Wine's cmd takes a parenthesis there for a block.
:not_registered
call :say the add-in could not be registered (exit code %KORVANE_CODE%) for all users
:undo
if defined KORVANE_EARLIER goto put_back
rem What the failed run may have registered, with the package's own programs.
call "%KORVANE_PACKAGE%korvane-unregister.cmd" /allusers "/log=%KORVANE_LOG%" >nul
rmdir /s /q "%KORVANE_HOME%" 2>nul
call :say nothing of this installation is left
exit /b 1603

rem A failed upgrade: the earlier files back, their manifests as they were.
:put_back
set "KORVANE_FAILED="
for %%F in (%KORVANE_FILES%) do call :put_back_one %%F
if defined KORVANE_FAILED call :say %KORVANE_FAILED% could not be put back: the earlier files are in %KORVANE_EARLIER%& exit /b 1603
rmdir /s /q "%KORVANE_EARLIER%"
call :say the earlier installation is kept as it was
exit /b 1603

rem Copies the installed files into KORVANE_EARLIER; sets KORVANE_FAILED when
rem one can't be.
:keep_aside
set "KORVANE_FAILED="
if exist "%KORVANE_EARLIER%\" rmdir /s /q "%KORVANE_EARLIER%"
mkdir "%KORVANE_EARLIER%" 2>nul
if not exist "%KORVANE_EARLIER%\" set "KORVANE_FAILED=%KORVANE_EARLIER%"& exit /b 0
for %%F in (%KORVANE_FILES%) do if exist "%KORVANE_HOME%\%%F" call :keep_one %%F
exit /b 0

:keep_one
copy /y "%KORVANE_HOME%\%~1" "%KORVANE_EARLIER%\" >nul 2>&1
if errorlevel 1 set "KORVANE_FAILED=%~1"
exit /b 0

rem Puts the earlier file %1 back, or takes out this run's where there was none.
:put_back_one
if not exist "%KORVANE_EARLIER%\%~1" del /f /q "%KORVANE_HOME%\%~1" 2>nul& exit /b 0
copy /y "%KORVANE_EARLIER%\%~1" "%KORVANE_HOME%\" >nul 2>&1
if errorlevel 1 set "KORVANE_FAILED=%~1"
exit /b 0

rem Sets KORVANE_HELD when the installed file %1 can't be opened for writing:
rem nothing appended to it, which changes no byte. ("+,," would, in Wine's
rem cmd: it writes the file twice over into the current folder.)
:held
if not exist "%KORVANE_HOME%\%~1" exit /b 0
copy /b "%KORVANE_HOME%\%~1"+nul "%KORVANE_HOME%\%~1" >nul 2>&1
if errorlevel 1 set "KORVANE_HELD=%KORVANE_HOME%\%~1"
exit /b 0

rem Each copy is tested on its own line: Wine's cmd takes "||" as always true.
:copy
copy /y "%KORVANE_PACKAGE%%~1" "%KORVANE_HOME%\" >nul 2>&1
if errorlevel 1 set "KORVANE_FAILED=%~1"
exit /b 0

:say
echo Korvane: %*.
echo %DATE% %TIME% korvane-machine-install %KORVANE_RELEASE%: %* >>"%KORVANE_LOG%"
exit /b 0
