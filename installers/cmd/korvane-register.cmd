@echo off
rem Registers the Korvane add-in with korvane-register.exe from the same
rem folder, for the user who runs this file; arguments are passed on
rem (/allusers, /log=FILE). Ends with 0 exactly when an installation should
rem go on; otherwise with the program's exit code, or 1 when the program is
rem missing or can't be started.
setlocal
rem A variable of that name would hide the exit code.
set "ERRORLEVEL="
set "KORVANE_PROGRAM=%~dp0korvane-register.exe"
rem A program that runs answers a help request with -4.
if exist "%KORVANE_PROGRAM%" "%KORVANE_PROGRAM%" /? >nul 2>&1
if %ERRORLEVEL% NEQ -4 goto unstartable
"%KORVANE_PROGRAM%" %*
set KORVANE_CODE=%ERRORLEVEL%
if %KORVANE_CODE% EQU 0 echo Korvane: the add-in is registered.& exit /b 0
if %KORVANE_CODE% EQU -3 echo Korvane: the add-in is registered. Restart Revit to load it.& exit /b 0
if %KORVANE_CODE% EQU -2 echo Korvane: no Revit 2021 to 2026 in this scope, nothing to register.& exit /b 0
echo Korvane: the add-in could not be registered (exit code %KORVANE_CODE%).
exit /b %KORVANE_CODE%

:unstartable
echo Korvane: korvane-register.exe is missing or can't be started: the add-in is not registered.
exit /b 1
